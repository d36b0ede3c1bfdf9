/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// sysfs_read, sysfs_write and parse_num_from_string from many threads at
// once, as a HAL's binder threads call them: each call's whole outcome
// judged by its statement, and, through the log library a program links,
// every line whole, none torn or mixed with another's. Under
// ThreadSanitizer it also fails when a call keeps state that threads share.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/concurrent_calls.h"
#include "helpers/fixtures.h"
#include "helpers/judged_call.h"
#include "helpers/run_probe.h"

namespace kelvaro_test {
namespace {

constexpr int kThreads = 8;
// A fault of shared state shows only when two failing calls overlap: the log
// capture gives another thread the processor inside each failing call
// (interposed/log_capture.cpp), and enough rounds that they overlap even on
// one loaded core.
constexpr int kRounds = 1000;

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

// Each thread's calls recorded and judged by their statements, as every
// table's are: every call into the C library and liblog, the line, the
// result and the caller's memory.
struct JudgedCalls {
    static CallOutcome Read(const std::string& path, unsigned int limit) {
        Judged judged = JudgedSysfsRead(path, limit);
        return {judged.result, judged.text, judged.verdict};
    }
    static CallOutcome Write(const std::string& path, const std::string& data) {
        Judged judged = JudgedSysfsWrite(path, data, static_cast<unsigned int>(data.size()));
        return {judged.result, "", judged.verdict};
    }
    static CallOutcome Parse(const std::string& text) {
        Judged judged = JudgedParse(text);
        return {static_cast<long long>(judged.value), "", judged.verdict};
    }
};

TEST_F(Concurrency, EveryResultAndLineIsExact) {
    std::vector<std::string> want;
    EXPECT_EQ(RunConcurrentCalls<JudgedCalls>(dir_.path(), kThreads, kRounds, &want),
              std::vector<std::string>{});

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
