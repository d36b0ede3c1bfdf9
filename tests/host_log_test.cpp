/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The host stand-in for liblog, as a program that links the library sees
// it: each message one line on stderr.
#include <gtest/gtest.h>

#include <string>

#include "helpers/run_probe.h"

namespace kelvaro_test {
namespace {

TEST(HostLog, WritesEachMessageAsOneLineOnStderr) {
#ifndef KELVARO_LOG_STAND_IN
    GTEST_SKIP() << "the platform's liblog is linked, not the host stand-in this test is about";
#endif
    // The probe does not define __android_log_print, so the stand-in prints.
    EXPECT_EQ(RunProbe("read /nonexistent/kelvaro 8", ProbeOutput::kStderr),
              "E libkelvaro: /nonexistent/kelvaro: No such file or directory\n");
    EXPECT_EQ(RunProbe("parse abc", ProbeOutput::kStderr),
              "E libkelvaro: Error occured when parsing: abc Exiting parse function...\n");
    EXPECT_EQ(RunProbe("parse 'level 7'", ProbeOutput::kStderr), "");

    // A message longer than the stand-in's stack buffer still comes whole.
    std::string long_path = "/nonexistent";
    while (long_path.size() < 3000) {
        long_path += "/" + std::string(200, 'd');
    }
    EXPECT_EQ(RunProbe("read " + long_path + " 8", ProbeOutput::kStderr),
              "E libkelvaro: " + long_path + ": No such file or directory\n");
}

// The log line comes between a failed open and reread_file's return, whose
// errno is the open's: a log that cannot write must leave errno alone.
TEST(HostLog, FailureToWriteLeavesErrnoAlone) {
    const std::string emulator = Emulator();
    const std::string probe =
        (emulator.empty() ? "" : emulator + " ") + ProbePath() + " open-errno /nonexistent/kelvaro";
    const std::string expected = "null -1 No such file or directory\n";
    EXPECT_EQ(ShellOutput(probe + " 2>/dev/null"), expected);
    EXPECT_EQ(ShellOutput(probe + " 2>/dev/full"), expected) << "stderr full";
    EXPECT_EQ(ShellOutput(probe + " 2>&-"), expected) << "stderr closed";
}

}  // namespace
}  // namespace kelvaro_test
