/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The judged calls of the library the program links (judged_call.h), apart
// from the rest, for the fuzz targets that call copies of it alone.
#include "../contract/parse_contract.h"
#include "../interposed/libc_interpose.h"
#include "judged_call.h"
#include "kelvaro.h"

namespace kelvaro_test {
namespace {

// Calls the linked library's sysfs_read, sysfs_write and parse_num_from_string and returns each
// outcome judged. The sysfs wrappers describe the call in a OneShotCall and pass the real one as a
// lambda to JudgedOneShot or JudgedOneShotMapped, which supplies the buffer and records.
// JudgedParse does its own recording. The guard bytes on each side let a stray write next to the
// buffer show up as a change.
constexpr size_t kGuard = 16;

}  // namespace

Judged JudgedSysfsRead(const std::string& path, unsigned int limit) {
    OneShotCall call;
    call.function = OneShotFunction::kSysfsRead;
    call.path = path;
    call.limit = limit;
    call.at = kGuard;
    // A limit of 10 gives 43 bytes: the buffer with its NUL fills offsets 16 to 26, between the
    // guards.
    call.before = Pattern(kGuard + limit + 1 + kGuard);
    return JudgedOneShot(call, [&](char* buf) { return sysfs_read(path.c_str(), buf, limit); });
}

Judged JudgedSysfsWrite(const std::string& path, const std::string& data, unsigned int len) {
    OneShotCall call;
    call.function = OneShotFunction::kSysfsWrite;
    call.path = path;
    call.limit = len;
    call.at = kGuard;
    // All of data goes in, even past len. In turn, len must not reach beyond data and the guard
    // behind it.
    call.before = Pattern(kGuard) + data + Pattern(kGuard);
    return JudgedOneShot(
        call, [&](char* data_in_memory) { return sysfs_write(path.c_str(), data_in_memory, len); });
}

Judged JudgedSysfsReadMapped(const std::string& path, unsigned int limit) {
    OneShotCall call;
    call.function = OneShotFunction::kSysfsRead;
    call.path = path;
    // before and at stay unset, because JudgedOneShotMapped fills the memory itself.
    call.limit = limit;
    return JudgedOneShotMapped(call,
                               [&](char* buf) { return sysfs_read(path.c_str(), buf, limit); });
}

Judged JudgedSysfsWriteMapped(const std::string& path, unsigned int len) {
    OneShotCall call;
    call.function = OneShotFunction::kSysfsWrite;
    call.path = path;
    call.limit = len;
    return JudgedOneShotMapped(call,
                               [&](char* data) { return sysfs_write(path.c_str(), data, len); });
}

Judged JudgedParse(char* text, size_t size) {
    ParseCall call;
    // Copied by size, not up to the NUL, so a change behind the text is seen too.
    call.before.assign(text, size);
    Judged judged;
    {
        CallRecording recording;
        call.result = parse_num_from_string(text);
        judged.calls = recording.Take();
    }
    call.after.assign(text, size);
    judged.value = call.result;
    SetVerdict(&judged, CheckParse(call, judged.calls));
    return judged;
}

Judged JudgedParse(const std::string& text) {
    // For "12" this makes 11 bytes. No pattern byte is a digit, so a parse running past the NUL
    // finds none there.
    std::string memory = text + '\0' + Pattern(8);
    return JudgedParse(&memory[0], memory.size());
}

}  // namespace kelvaro_test
