/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// sysfs_read, sysfs_write and parse_num_from_string from many threads at
// once, as a HAL's binder threads call them: every result, buffer and log
// line exact, none torn or mixed with another's. Under ThreadSanitizer it
// also fails when a call keeps state that threads share.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/concurrent_calls.h"
#include "helpers/fixtures.h"
#include "helpers/run_probe.h"

namespace kelvaro_test {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 200;

class Concurrency : public LeavesNoDescriptor {
  protected:
    void SetUp() override {
        LeavesNoDescriptor::SetUp();
        dir_.Write("shared", kSharedText);
        for (int t = 0; t < kThreads; ++t) {
            dir_.Write("own-" + ThreadName(t), OwnText(t));
        }
    }
};

TEST_F(Concurrency, EveryResultAndLineIsExact) {
    std::vector<std::string> want;
    EXPECT_EQ(RunConcurrentCalls(dir_.path(), kThreads, kRounds, &want), std::vector<std::string>{});
    std::vector<std::string> got;
    for (const LogLine& line : TakeLog()) {
        EXPECT_EQ(line.priority, 6);
        EXPECT_EQ(line.tag, "libkelvaro");
        got.push_back(line.text);
    }
    std::sort(got.begin(), got.end());
    EXPECT_TRUE(got == want) << got.size() << " lines, " << want.size() << " expected";

    // Through the log library the probe links (the host stand-in, or the
    // platform's liblog and the probe's logger), each message stays one
    // whole line of its own.
    std::istringstream out(RunProbe(
        "threads " + dir_.path() + " " + std::to_string(kThreads) + " " + std::to_string(kRounds),
        ProbeOutput::kBoth));
    std::vector<std::string> printed;
    for (std::string line; std::getline(out, line);) {
        printed.push_back(line);
    }
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), "ok") << "the probe's calls went wrong";
    printed.pop_back();
    for (std::string& line : want) {
        if (line.back() == '\n') {
            line.pop_back();
        }
        line = "E libkelvaro: " + line;
    }
    std::sort(want.begin(), want.end());
    std::sort(printed.begin(), printed.end());
    EXPECT_TRUE(printed == want) << printed.size() << " lines printed, " << want.size()
                                 << " expected; first: " << (printed.empty() ? "" : printed[0]);
}

}  // namespace
}  // namespace kelvaro_test
