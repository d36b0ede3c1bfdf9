/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The host stand-in for liblog, as a program that links the library sees
// it: each message one line on stderr, and the calls' outcomes as they
// were.
#include <gtest/gtest.h>

#include <string>

#include "helpers/fixtures.h"
#include "helpers/run_probe.h"

namespace kelvaro_test {
namespace {

TEST(HostLog, WritesEachMessageAsOneLineOnStderr) {
#ifndef KELVARO_LOG_STAND_IN
    GTEST_SKIP() << "the platform's liblog is linked, not the host stand-in this test is about";
#endif
    TempDir dir;
    const std::string file = dir.Write("attr", "42\n");
    // A message longer than the stand-in's stack buffer still comes whole.
    std::string long_path = "/nonexistent";
    while (long_path.size() < 3000) {
        long_path += "/" + std::string(200, 'd');
    }
    struct Case {
        std::string args, out, err;
    } cases[] = {
        {"read /nonexistent/kelvaro 8", "-1 \n",
         "E libkelvaro: /nonexistent/kelvaro: No such file or directory\n"},
        {"write /nonexistent/kelvaro 1", "-1\n",
         "E libkelvaro: /nonexistent/kelvaro: No such file or directory\n"},
        {"parse abc", "0\n",
         "E libkelvaro: Error occured when parsing: abc Exiting parse function...\n"},
        {"read " + long_path + " 8", "-1 \n",
         "E libkelvaro: " + long_path + ": No such file or directory\n"},
        // Nothing on success.
        {"read " + file + " 8", "1 42\n\n", ""},
        {"write " + file + " 7", "1\n", ""},
        {"parse 'level 7'", "7\n", ""},
    };
    // The probe does not define __android_log_print, so the stand-in prints;
    // the probe prints each call's outcome on stdout.
    const std::string err_file = dir.path() + "/stderr";
    const std::string emulator = Emulator();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 80));
        EXPECT_EQ(ShellOutput((emulator.empty() ? "" : emulator + " ") + ProbePath() + " " +
                              c.args + " 2>" + err_file),
                  c.out);
        EXPECT_EQ(ReadWholeFile(err_file), c.err);
    }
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
