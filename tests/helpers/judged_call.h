/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A library call made with every call it makes into the C library and the
// log library recorded, and its whole outcome judged by its function's
// statement (tests/contract/): the tables of the suite run their worlds
// through these.
#ifndef KELVARO_TESTS_JUDGED_CALL_H_
#define KELVARO_TESTS_JUDGED_CALL_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "../contract/call_event.h"

namespace kelvaro_test {

// How one call ended, and the verdict on it: "" when its statement allows
// the whole outcome, else the rule broken and every call it made.
struct Judged {
    long long result = 0;  // sysfs_read, sysfs_write
    uint64_t value = 0;    // parse_num_from_string
    std::string text;      // sysfs_read: the bytes read, as the caller's buffer holds them
    std::vector<CallEvent> calls;
    std::string verdict;
};

// The messages the call logged, in order.
std::vector<std::string> LoggedLines(const Judged& judged);

// How many calls of `kind` the call made.
size_t CallsOf(const Judged& judged, CallEvent::Kind kind);

// The world's description of err: what the test program's strerror gives,
// an ErrorText in force included.
std::string Described(int err);

// Bytes a call should never produce, for the caller's memory before a call:
// none is 0 or ASCII.
std::string Pattern(size_t size);

// sysfs_read(path, buf, limit), with buf's limit + 1 bytes between 16 more
// on each side, all of them Pattern's before the call.
Judged JudgedSysfsRead(const std::string& path, unsigned int limit);

// sysfs_write(path, data, len), data in the caller's memory between 16 bytes
// of Pattern's on each side; data may hold more than len bytes.
Judged JudgedSysfsWrite(const std::string& path, const std::string& data, unsigned int len);

// parse_num_from_string on `size` bytes of the caller's memory at text: the
// text, its NUL and what follows.
Judged JudgedParse(char* text, size_t size);

// The same on a copy of text followed by its NUL and 8 bytes of Pattern's.
Judged JudgedParse(const std::string& text);

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_JUDGED_CALL_H_
