/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// What sysfs_read and sysfs_write must have done, judged from what they did:
// the calls they made into the C library and the log library, in order, with
// their arguments and the results the C library gave, the result, and the
// caller's memory before and after, byte for byte. The frame they share is
// part of it: an interrupted call repeated, any other failure final, one
// close whose result changes nothing, the failed call's error described as
// the C library describes it and cut to its first kErrorTextCut characters,
// one line at error priority under the library's tag.
#ifndef KELVARO_TESTS_CONTRACT_ONE_SHOT_CONTRACT_H_
#define KELVARO_TESTS_CONTRACT_ONE_SHOT_CONTRACT_H_

#include <stddef.h>

#include <functional>
#include <string>
#include <vector>

#include "call_event.h"
#include "contract_numbers.h"

namespace kelvaro_test {

enum class OneShotFunction { kSysfsRead, kSysfsWrite };

// One call as its caller made it and saw it end.
struct OneShotCall {
    OneShotFunction function = OneShotFunction::kSysfsRead;
    std::string path;
    const char* buf = nullptr;  // sysfs_read's buf, sysfs_write's data, as passed
    unsigned int limit = 0;     // max_len, len
    // The caller's memory around buf, from buf - at on, before and after the
    // call: for sysfs_read at least the max_len + 1 bytes the header asks
    // for, for sysfs_write at least len. Both empty where that memory is not
    // seen (a trace from outside the process).
    std::string before;
    std::string after;
    size_t at = 0;
    int result = 0;
    // Where the caller's memory is too large to copy (a buffer of gibibytes):
    // its size, of which before and after are the first bytes only, and
    // further parts of it seen, each at its offset from buf - at. The caller
    // vouches that no byte outside what is seen was touched (its pages were
    // never made); the bytes read and their NUL must lie in the first part.
    // 0 where before is the whole memory.
    struct Seen {
        size_t offset = 0;
        std::string before;
        std::string after;
    };
    size_t size = 0;
    std::vector<Seen> also_seen;
};

// What the statement knows of the world besides the calls.
struct OneShotWorld {
    // The C library's description of an error, whole, before any cut, as
    // each of its describers gives it.
    std::function<std::string(int)> describe;
    // The calls are the system calls a tracer saw from outside the process:
    // no strerror_r and no log line among them, no addresses, and the bytes
    // moved only where data_shown.
    bool system_calls_only = false;
    bool data_shown = true;
};

// The line a one-shot failure logs when the error is described as
// `description`.
std::string OneShotFailureLine(const std::string& path, const std::string& description);

// "" when the contract allows every call in `events` and the call's whole
// outcome; else the rule broken, in one sentence, with the call that broke
// it.
std::string CheckOneShot(const OneShotCall& call, const std::vector<CallEvent>& events,
                         const OneShotWorld& world);

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_CONTRACT_ONE_SHOT_CONTRACT_H_
