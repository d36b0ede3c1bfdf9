/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The probe's system calls, as strace shows them, or qemu-user's own trace
// where the probe runs under the emulator.
#ifndef KELVARO_TESTS_TRACE_H_
#define KELVARO_TESTS_TRACE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../contract/call_event.h"

namespace kelvaro_test {

// Whether the probe's system calls can be traced here: by strace, or under
// qemu-user by the emulator itself; the reason why not otherwise.
bool TraceUsable(std::string* why_not);

// A test that reads the probe's trace: skips, saying why, where none can be
// had.
class TracedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!TraceUsable(&why)) {
            GTEST_SKIP() << why;
        }
    }
};

// Runs the probe with args under the tracer and returns its system calls, one
// a line, in strace's form: "name(arg, arg) = result", without the process id
// in front, and with each open's flags as the caller asked for them: without
// a flag that the C library adds to every open of its own accord. Where the
// tracer shows only a buffer's address (qemu), the data a read or write moved
// reads "?"; TracedData gives what the line holds either way.
// The probe's stdout goes to *printed when given.
std::vector<std::string> TraceProbe(const std::string& args, std::string* printed = nullptr);

// The probe's calls from its first open of file on, with that descriptor's
// number written as "fd" (the number depends on what the probe inherited;
// the loader's own calls come before).
std::vector<std::string> TraceFileCalls(const std::string& args, const std::string& file);

// The data of a read or write as a trace line shows it: the quoted bytes
// under strace, or "?" where the tracer shows no data.
std::string TracedData(const std::string& quoted);

// The system calls of the probe's one-shot call on file, for the call's
// statement: from its open of file to the close of that descriptor, each as
// the recording of a call in the process would show it, without addresses.
struct TracedCalls {
    std::vector<CallEvent> calls;
    bool data_shown = true;  // strace shows the bytes moved, qemu does not
    std::string printed;     // what the probe printed
    std::string unknown;     // the first line the conversion does not read, if any
};
TracedCalls TraceOneShot(const std::string& args, const std::string& file);

// A line of qemu's -strace in strace's form, for a 32-bit or a 64-bit guest:
// "123 pread64(3,1073778840,4095,0,0,0) = 6" becomes
// "pread64(3, ?, 4095, 0) = 6"; a line of another form comes back as it is.
std::string FromQemu(const std::string& line, bool guest_is_64_bit);

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_TRACE_H_
