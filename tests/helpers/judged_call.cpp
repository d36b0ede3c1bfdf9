/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "judged_call.h"

#include <string.h>

#include "../contract/one_shot_contract.h"
#include "../contract/parse_contract.h"
#include "../contract/show_call.h"
#include "../interposed/libc_interpose.h"
#include "../interposed/log_capture.h"
#include "kelvaro.h"

namespace kelvaro_test {
namespace {

// Runs sysfs_read, sysfs_write or parse_num_from_string under a CallRecording and hands the memory
// before and after, the result and the recorded calls to the contract's checker. The two sysfs
// calls share JudgedOneShot, which passes them a buffer kGuard bytes into a patterned copy, so
// that a write on either side of it shows. Both paths end in Judge, which stores the verdict and
// empties the log capture for whatever runs next.
constexpr size_t kGuard = 16;

void Judge(Judged* judged, const std::string& verdict) {
    judged->verdict = verdict.empty() ? "" : verdict + "\n" + ShowCalls(judged->calls);
    // The same lines went to the capture; a later test starts without them.
    TakeLog();
}

OneShotWorld TheWorld() {
    OneShotWorld world;
    world.describe = Described;
    return world;
}

}  // namespace

std::vector<std::string> LoggedLines(const Judged& judged) {
    std::vector<std::string> lines;
    for (const CallEvent& e : judged.calls) {
        if (e.kind == CallEvent::kLog) {
            lines.push_back(e.data);
        }
    }
    return lines;
}

size_t CallsOf(const Judged& judged, CallEvent::Kind kind) {
    size_t n = 0;
    for (const CallEvent& e : judged.calls) {
        n += e.kind == kind ? 1 : 0;
    }
    return n;
}

std::string Described(int err) {
    // The checker asks for this text while judging, and strerror is among the calls the test
    // program defines itself, so the lookup is kept out of the recording.
    NotRecorded quiet;
    return strerror(err);
}

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The top bit keeps each byte at 0x80 or above: i = 0 gives 0x87, i = 1 gives 0xa4. As 29
        // is odd, 128 bytes in a row all differ, so a shifted copy shows too.
        bytes[i] = static_cast<char>(0x80 | ((i * 29 + 7) & 0x7f));
    }
    return bytes;
}

// Makes the one-shot call `run` on a copy of the caller's memory
// call.before, its buffer kGuard bytes in, with every call it makes recorded,
// and judges the outcome by the statement.
template <typename Run>
Judged JudgedOneShot(OneShotCall call, Run run) {
    // The call works on this copy, so call.before stays as it was for the comparison with
    // call.after.
    std::string memory = call.before;
    call.buf = &memory[kGuard];
    Judged judged;
    {
        CallRecording recording;
        call.result = run(&memory[kGuard]);
        judged.calls = recording.Take();
    }
    call.after = memory;
    judged.result = call.result;
    if (call.function == OneShotFunction::kSysfsRead) {
        for (const CallEvent& e : judged.calls) {
            // The last read that succeeded sets the length; one that returned 0 leaves the text
            // empty.
            if (e.kind == CallEvent::kRead && e.result >= 0) {
                judged.text = memory.substr(kGuard, static_cast<size_t>(e.result));
            }
        }
    }
    Judge(&judged, CheckOneShot(call, judged.calls, TheWorld()));
    return judged;
}

Judged JudgedSysfsRead(const std::string& path, unsigned int limit) {
    OneShotCall call;
    call.function = OneShotFunction::kSysfsRead;
    call.path = path;
    call.limit = limit;
    call.at = kGuard;
    // With limit 4 this is 16 + 5 + 16 = 37 bytes, the buffer at offsets 16 to 20.
    call.before = Pattern(kGuard + limit + 1 + kGuard);
    return JudgedOneShot(call, [&](char* buf) { return sysfs_read(path.c_str(), buf, limit); });
}

Judged JudgedSysfsWrite(const std::string& path, const std::string& data, unsigned int len) {
    OneShotCall call;
    call.function = OneShotFunction::kSysfsWrite;
    call.path = path;
    call.limit = len;
    call.at = kGuard;
    // No NUL follows data: the next byte is 0x87, so a call that relied on a terminator would run
    // into the pattern.
    call.before = Pattern(kGuard) + data + Pattern(kGuard);
    return JudgedOneShot(
        call, [&](char* data_in_memory) { return sysfs_write(path.c_str(), data_in_memory, len); });
}

Judged JudgedParse(char* text, size_t size) {
    ParseCall call;
    call.before.assign(text, size);
    Judged judged;
    {
        CallRecording recording;
        call.result = parse_num_from_string(text);
        judged.calls = recording.Take();
    }
    call.after.assign(text, size);
    judged.value = call.result;
    Judge(&judged, CheckParse(call, judged.calls));
    return judged;
}

Judged JudgedParse(const std::string& text) {
    // The NUL is added as a char, since a "\0" literal would append nothing. "12" makes 2 + 1 + 8
    // = 11 bytes.
    std::string memory = text + '\0' + Pattern(8);
    return JudgedParse(&memory[0], memory.size());
}

}  // namespace kelvaro_test
