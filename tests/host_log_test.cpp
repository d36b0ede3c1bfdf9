/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The host stand-in for liblog, as a program that links the library sees
// it: each message one line on stderr, and the calls' outcomes as they
// were.
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "contract/contract_numbers.h"
#include "helpers/fixtures.h"
#include "helpers/run_probe.h"

namespace kelvaro_test {
namespace {

// The stand-in's own number, not the contract's: the bytes of a message it
// formats on its stack (hostlog/log.cpp); a longer one goes to the heap.
constexpr size_t kStandInStackMessage = 1024;

TEST(HostLog, WritesEachMessageAsOneLineOnStderr) {
#ifndef KELVARO_LOG_STAND_IN
    GTEST_SKIP() << "the platform's liblog is linked, not the host stand-in this test is about";
#endif
    TempDir dir;
    const std::string file = dir.Write("attr", "42\n");
    // A missing path that makes the message `size` bytes long, its line
    // feed included; from PATH_MAX on, the kernel refuses it as too long.
    auto failure = [&](size_t size) {
        for (int err : {ENOENT, ENAMETOOLONG}) {
            const std::string tail = std::string(": ") + strerror(err) + "\n";
            const std::string path = LongPath(dir.path(), size - tail.size());
            if ((path.size() < PATH_MAX) == (err == ENOENT)) {
                return std::make_pair(path, "E libkelvaro: " + path + tail);
            }
        }
        return std::make_pair(std::string(), std::string());
    };
    struct Case {
        std::string args, out, err;
    };
    std::vector<Case> cases = {
        {"read /nonexistent/kelvaro 8", "-1 \n",
         "E libkelvaro: /nonexistent/kelvaro: No such file or directory\n"},
        {"write /nonexistent/kelvaro 1", "-1\n",
         "E libkelvaro: /nonexistent/kelvaro: No such file or directory\n"},
        {"parse abc", "0\n",
         "E libkelvaro: Error occured when parsing: abc Exiting parse function...\n"},
        // Nothing on success.
        {"read " + file + " 8", "1 42\n\n", ""},
        {"write " + file + " 7", "1\n", ""},
        {"parse 'level 7'", "7\n", ""},
    };
    // Messages about the size of the stand-in's stack buffer, and far
    // longer, still come whole.
    for (size_t size :
         {kStandInStackMessage - 1, kStandInStackMessage, kStandInStackMessage + 1, kFarLength}) {
        const auto [path, line] = failure(size);
        cases.push_back({"read " + path + " 8", "-1 \n", line});
    }
    // The probe does not define __android_log_print, so the stand-in prints;
    // the probe prints each call's outcome on stdout.
    const std::string err_file = dir.path() + "/stderr";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 80));
        EXPECT_EQ(ShellOutput(ProbeCommand(c.args) + " 2>" + err_file), c.out);
        EXPECT_EQ(ReadWholeFile(err_file), c.err);
    }
}

// The log line comes between a failed open and reread_file's return, whose
// errno is the open's: a log that cannot write must leave errno alone.
TEST(HostLog, FailureToWriteLeavesErrnoAlone) {
    const std::string probe = ProbeCommand("open-errno /nonexistent/kelvaro");
    const std::string expected = "null -1 No such file or directory\n";
    EXPECT_EQ(ShellOutput(probe + " 2>/dev/null"), expected);
    EXPECT_EQ(ShellOutput(probe + " 2>/dev/full"), expected) << "stderr full";
    EXPECT_EQ(ShellOutput(probe + " 2>&-"), expected) << "stderr closed";
}

}  // namespace
}  // namespace kelvaro_test
