/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A library call made with every call it makes into the C library and the
// log library recorded (tests/interposed/), and its whole outcome judged by
// its function's statement (tests/contract/): the tables of the suite and
// the fuzz targets run their calls through these.
#ifndef KELVARO_TESTS_JUDGED_CALL_H_
#define KELVARO_TESTS_JUDGED_CALL_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "../contract/call_event.h"
#include "../contract/one_shot_contract.h"
#include "../contract/reread_contract.h"
#include "fresh_library.h"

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

// The verdict on the call: the statement's, "" or the rule broken, which
// then comes with every call made.
void SetVerdict(Judged* judged, const std::string& verdict);

// The messages the call logged, in order.
std::vector<std::string> LoggedLines(const Judged& judged);

// How many calls of `kind` the call made.
size_t CallsOf(const Judged& judged, CallEvent::Kind kind);

// The world's description of err: what the answers in force give, an
// ErrorText in force included.
std::string Described(int err);

// Bytes a call should never produce, for the caller's memory before a call:
// none is 0 or ASCII.
std::string Pattern(size_t size);

// Makes the one-shot call `run` on a copy of the caller's memory
// call.before, handing it the address call.at bytes in, with every call it
// makes recorded, and judges the outcome by the statement, in the world of
// the answers in force.
Judged JudgedOneShot(OneShotCall call, const std::function<int(char*)>& run);

// sysfs_read(path, buf, limit), with buf's limit + 1 bytes between 16 more
// on each side, all of them Pattern's before the call.
Judged JudgedSysfsRead(const std::string& path, unsigned int limit);

// sysfs_write(path, data, len), data in the caller's memory between 16 bytes
// of Pattern's on each side; data may hold more than len bytes.
Judged JudgedSysfsWrite(const std::string& path, const std::string& data, unsigned int len);

// The same where the caller's memory is a buffer of gibibytes: a private
// mapping, reserved and not backed (MAP_NORESERVE), of max_len + 1 bytes
// for sysfs_read, of len for sysfs_write, which `run` is handed. Of a read,
// the first page and the last hold Pattern's bytes before the call and are
// seen by the statement; of a write, no byte is touched or kept (of each
// write, its address and count). Every other page must still be unmade
// after the call (mincore), as a call that touched none of them leaves it.
Judged JudgedOneShotMapped(OneShotCall call, const std::function<int(char*)>& run);

// sysfs_read(path, buf, limit) and sysfs_write(path, data, len) so, each on
// a mapping of its own.
Judged JudgedSysfsReadMapped(const std::string& path, unsigned int limit);
Judged JudgedSysfsWriteMapped(const std::string& path, unsigned int len);

// parse_num_from_string on `size` bytes of the caller's memory at text: the
// text, its NUL and what follows.
Judged JudgedParse(char* text, size_t size);

// The same on a copy of text followed by its NUL and 8 bytes of Pattern's.
Judged JudgedParse(const std::string& text);

// reread_file's calls on one library, each recorded and judged by the
// statement, which follows the library's buffer from call to call.
class JudgedReread {
  public:
    JudgedReread(RereadFunction reread, RereadModel model) : reread_(reread), model_(model) {}

    // Polls the record with every call recorded, keeping at most kept_bytes
    // of each read (for passes of a GiB), and judges the call whole: *verdict
    // is "" when the statement allows it, else the rule broken and every call.
    RereadCall Poll(reread_data& record, std::string* verdict, size_t kept_bytes = SIZE_MAX);

    const RereadModel& model() const { return model_; }

  private:
    RereadFunction reread_;
    RereadModel model_;
};

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_JUDGED_CALL_H_
