/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The exact system calls reread_file makes, as strace (or qemu-user) shows
// them from outside the probe: its open's flags, a steady poll's two preads,
// and growth's passes from offset 0. The one-shot calls' are judged by their
// statement in sysfs_read_test.cpp and sysfs_write_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "helpers/fixtures.h"
#include "helpers/trace.h"

namespace kelvaro_test {
namespace {

const int kPage = getpagesize();

// Every suite here but QemuTrace reads a trace, and skips where none can be
// had.
using OpenFlags = TracedTest;
using RereadFileTrace = TracedTest;

TEST_F(OpenFlags, AreExactlyWhatEachCallAsksFor) {
    TempDir dir;
    std::string file = dir.Write("attr", "1\n");
    struct Case {
        std::string args;
        std::string flags;
    } cases[] = {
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

// The trace tests run under one guest per build, so the forms of every
// guest's qemu trace are read here, on each.
TEST(QemuTrace, ReadsEachGuestsFormOfPread) {
    struct Case {
        const char* line;
        bool guest_is_64_bit;
        const char* want;
    } cases[] = {
        // qemu 7, 32-bit ARM: count, a pad, the offset's low and high words.
        {"77 pread64(4,1073778840,4089,0,6,0) = 0", false, "pread64(4, ?, 4089, 6) = 0"},
        {"77 pread64(4,1073778840,4089,0,6,1) = 0", false, "pread64(4, ?, 4089, 4294967302) = 0"},
        // qemu 7, arm64 and riscv64: the offset in the fourth register, then
        // two registers of no meaning.
        {"77 pread64(4,365072428720,4095,0,1,365072429056) = 6", true, "pread64(4, ?, 4095, 0) = 6"},
        {"77 pread64(4,274877996720,4089,6,0,0) = 0", true, "pread64(4, ?, 4089, 6) = 0"},
        // A later qemu: the four arguments themselves.
        {"77 pread64(4,274877996720,4089,6) = 0", true, "pread64(4, ?, 4089, 6) = 0"},
        {"77 pread64(4,1073778840,4089,6) = 0", false, "pread64(4, ?, 4089, 6) = 0"},
        {"77 read(3,0x4000,7) = 7", true, "read(3, ?, 7) = 7"},
        {"77 openat(AT_FDCWD,\"/a,b\",O_RDONLY|O_CLOEXEC) = 3", false,
         "openat(AT_FDCWD, \"/a,b\", O_RDONLY|O_CLOEXEC) = 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromQemu(c.line, c.guest_is_64_bit), c.want) << c.line;
    }
}

// Steady state, at the system-call level: a poll of an open record whose
// content fits is one pread for the content and one for end of file.
TEST_F(RereadFileTrace, SteadyPollIsTwoPreads) {
    TempDir dir;
    const std::string file = dir.Write("attr", "12345\n");
    const int polls = 50;
    std::vector<std::string> between;
    bool inside = false;
    for (const std::string& line :
         TraceFileCalls("poll " + file + " " + std::to_string(polls), file)) {
        if (line.find("getppid()") != std::string::npos) {
            inside = !inside;
        } else if (inside) {
            between.push_back(line);
        }
    }
    ASSERT_EQ(between.size(), 2u * polls);
    for (size_t i = 0; i < between.size(); i += 2) {
        EXPECT_EQ(between[i], "pread64(fd, " + TracedData("\"12345\\n\"") + ", " +
                                  std::to_string(kPage - 1) + ", 0) = 6");
        EXPECT_EQ(between[i + 1], "pread64(fd, " + TracedData("\"\"") + ", " +
                                      std::to_string(kPage - 7) + ", 6) = 0");
    }
}

// Growth, at the system-call level: each larger pass reads from offset 0.
TEST_F(RereadFileTrace, EveryPassStartsAtOffsetZero) {
    TempDir dir;
    const std::string file = dir.Write("attr", std::string(static_cast<size_t>(kPage) - 1, 'x'));
    std::vector<std::string> reads;
    for (const std::string& line : TraceFileCalls("poll " + file + " 0", file)) {
        if (line.rfind("pread64(", 0) == 0) {
            // Keep the size, offset and result; drop the data.
            size_t end = line.rfind(") = ");
            size_t offset = line.rfind(", ", end);
            size_t size = line.rfind(", ", offset - 1);
            reads.push_back(line.substr(size + 2));
        }
    }
    const std::string p = std::to_string(kPage);
    const std::string pm1 = std::to_string(kPage - 1);
    EXPECT_EQ(reads, (std::vector<std::string>{
                         pm1 + ", 0) = " + pm1,                            // fills: grow
                         std::to_string(2 * kPage - 1) + ", 0) = " + pm1,  // again from 0
                         p + ", " + pm1 + ") = 0"}));
}

}  // namespace
}  // namespace kelvaro_test
