/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The frame as callers see it: log lines through the host stand-in for
// liblog, and the exact system calls the library makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support.h"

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

TEST(OpenFlags, AreExactlyWhatEachCallAsksFor) {
    std::string why;
    if (!TraceUsable(&why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    std::string file = dir.Write("attr", "1\n");
    struct Case {
        std::string args;
        std::string flags;
    } cases[] = {
        {"read " + file + " 8", "O_RDONLY"},
        {"write " + file + " 0", "O_RDWR"},
        {"poll " + file + " 1", "O_RDONLY|O_CLOEXEC"},
    };
    for (const Case& c : cases) {
        std::string opens;
        for (const std::string& line : TraceFileCalls(c.args, file)) {
            if (line.rfind("open", 0) == 0 && line.find("\"" + file + "\"") != std::string::npos) {
                opens += line.substr(0, line.rfind(" = ")) + "\n";
            }
        }
        EXPECT_EQ(opens, "openat(AT_FDCWD, \"" + file + "\", " + c.flags + ")\n") << c.args;
    }
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUnderThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// The system calls of a one-shot call, from its open to its close. Under
// ThreadSanitizer, without the fixed anonymous mappings of its shadow memory,
// which its runtime makes when the call first touches a new range.
std::vector<std::string> OneShotCalls(const std::string& args, const std::string& file) {
    std::vector<std::string> calls = TraceFileCalls(args, file);
    if (kUnderThreadSanitizer) {
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [](const std::string& c) {
                                       return c.rfind("mmap(", 0) == 0 &&
                                              c.find("MAP_FIXED|MAP_ANONYMOUS, -1, 0)") !=
                                                  std::string::npos;
                                   }),
                    calls.end());
    }
    auto close = std::find_if(calls.begin(), calls.end(),
                              [](const std::string& c) { return c.rfind("close(fd)", 0) == 0; });
    calls.erase(close == calls.end() ? close : close + 1, calls.end());
    return calls;
}

TEST(OneShotSystemCalls, AreOneOpenOneTransferOneClose) {
    std::string why;
    if (!TraceUsable(&why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    const std::string file = dir.Write("attr", "1\n");
    const std::string open_ro = "openat(AT_FDCWD, \"" + file + "\", O_RDONLY) = fd";
    const std::string open_rw = "openat(AT_FDCWD, \"" + file + "\", O_RDWR) = fd";
    // A short file is not read again to see its end.
    EXPECT_EQ(OneShotCalls("read " + file + " 8", file),
              (std::vector<std::string>{open_ro, "read(fd, " + TracedData("\"1\\n\"") + ", 8) = 2",
                                        "close(fd) = 0"}));
    EXPECT_EQ(OneShotCalls("write " + file + " 77", file),
              (std::vector<std::string>{open_rw, "write(fd, " + TracedData("\"77\"") + ", 2) = 2",
                                        "close(fd) = 0"}));
}

}  // namespace
}  // namespace kelvaro_test
