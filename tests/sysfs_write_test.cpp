/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// sysfs_write: one open with O_RDWR alone (nothing created, nothing
// truncated), one write of the len bytes of data, one close; 1 for any count
// the write takes, 0 and part of len included; a failure returns -1 and logs
// "<path>: <error>\n". Every call is judged whole by the statement
// (contract/one_shot_contract.h); a row adds what only its world knows: what
// the file holds afterwards, the error it meets.
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "contract/contract_numbers.h"
#include "contract/one_shot_contract.h"
#include "contract/show_call.h"
#include "helpers/fixtures.h"
#include "helpers/judged_call.h"
#include "helpers/trace.h"
#include "interposed/libc_interpose.h"

namespace kelvaro_test {
namespace {

// Every call closes what it opened, whatever happens.
using SysfsWrite = LeavesNoDescriptor;

TEST_F(SysfsWrite, WritesOnceNeitherCreatingNorTruncating) {
    const std::string far(kFarLength, 'w');
    const unsigned int n = static_cast<unsigned int>(kFarLength);
    const PathWorlds paths(dir_);
    struct Case {
        std::string before;  // the file's content
        std::string data;    // the caller's bytes, len of them offered
        unsigned int len;
        std::string after;
        std::string path = "attr";  // under dir_
    } cases[] = {
        {"0123456789", "ab", 2, "ab23456789"},      // from offset 0, the rest kept
        {"0123456789", "xyz", 0, "0123456789"},     // a zero-byte write, still made
        {"0123456789", "abcdef", 3, "abc3456789"},  // data need not end at len
        {"", "7", 1, "7"},
        {"", "", 0, ""},
        {"01", {"a\0b", 3}, 3, {"a\0b", 3}},  // a NUL is data like any byte
        // Data of any length goes in the one write.
        {"", far, n - 1, far.substr(0, n - 1)},
        {"", far, n, far},
        // A file at a path near PATH_MAX.
        {"0123", "ab", 2, "ab23", paths.deep.substr(dir_.path().size() + 1) + "/attr"},
    };
    for (const Case& c : cases) {
        const std::string file = dir_.Write(c.path, c.before);
        const Judged write = JudgedSysfsWrite(file, c.data, c.len);
        const std::string what = Quoted(c.data) + ", len " + std::to_string(c.len) + ", " +
                                 std::to_string(file.size()) + "-character path";
        EXPECT_EQ(write.verdict, "") << what;
        EXPECT_EQ(write.result, 1) << what;
        EXPECT_EQ(ReadWholeFile(file), c.after) << what;
    }
}

// A length past the range of an int, up to the largest, is one write of
// that many bytes like any other: /dev/null takes what the kernel passes on
// without reading a byte, and the data, a mapping of gibibytes reserved and
// not backed, fits only a 64-bit address space.
TEST_F(SysfsWrite, WritesLengthsPastAnIntInOneWrite) {
    if (sizeof(void*) < 8) {
        // A 32-bit caller cannot hold the data these lengths ask for; its
        // lengths are tried up to the far rows of the table above.
        return;
    }
    const unsigned int int_range = static_cast<unsigned int>(INT_MAX) + 1;
    for (unsigned int len : {int_range - 1, int_range, UINT_MAX}) {
        const Judged write = JudgedSysfsWriteMapped("/dev/null", len);
        EXPECT_EQ(write.verdict, "") << "len " << len;
        EXPECT_EQ(write.result, 1) << "len " << len;
        EXPECT_EQ(LoggedLines(write), std::vector<std::string>{}) << "len " << len;
    }
}

TEST_F(SysfsWrite, FailuresLogPathAndError) {
    const PathWorlds paths(dir_);
    const std::string& missing = paths.missing;
    const std::string& loop = paths.loop;
    // Fails its open like any path past PATH_MAX, and is quoted whole.
    const std::string beyond = LongPath(dir_.path(), kBeyondAnyBuffer);
    struct Case {
        std::string what;
        std::string path;
        std::string line;
    } cases[] = {
        {"missing, and not created", missing, missing + ": No such file or directory\n"},
        {"a directory, which opens read-only alone", dir_.path(),
         dir_.path() + ": Is a directory\n"},
        {"a link to itself", loop, loop + ": " + Described(ELOOP) + "\n"},
        {"a device that takes no byte", "/dev/full", "/dev/full: No space left on device\n"},
        // Paths longer than any buffer: the line quotes them whole.
        {"a directory at a path near PATH_MAX", paths.deep, paths.deep + ": Is a directory\n"},
        {"a path far past PATH_MAX", paths.too_long,
         paths.too_long + ": " + Described(ENAMETOOLONG) + "\n"},
        {"a path beyond any buffer", beyond, beyond + ": " + Described(ENAMETOOLONG) + "\n"},
    };
    for (const Case& c : cases) {
        const Judged write = JudgedSysfsWrite(c.path, "1", 1);
        EXPECT_EQ(write.verdict, "") << c.what;
        EXPECT_EQ(write.result, -1) << c.what;
        EXPECT_EQ(LoggedLines(write), std::vector<std::string>{c.line}) << c.what;
    }
    EXPECT_NE(access(missing.c_str(), F_OK), 0) << "a missing path is not created";
}

TEST_F(SysfsWrite, WriteAcceptedInPartIsSuccess) {
    // The file may grow to 4 bytes: the one write takes 4 of 8, and no
    // second write offers the rest.
    const std::string file = dir_.Write("attr", "");
    EXPECT_TRUE(InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {4, 4};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        const Judged write = JudgedSysfsWrite(file, "abcdefgh", 8);
        EXPECT_EQ(write.verdict, "");
        EXPECT_EQ(write.result, 1);
        ASSERT_EQ(CallsOf(write, CallEvent::kWrite), 1u) << ShowCalls(write.calls);
        for (const CallEvent& e : write.calls) {
            if (e.kind == CallEvent::kWrite) {
                EXPECT_EQ(e.result, 4) << "the world cut the write short";
            }
        }
    }));
    EXPECT_EQ(ReadWholeFile(file), "abcd");
}

// An attribute's store may take nothing of a non-empty len: the one write
// answered 0, which is the call's success, with no line and no second write.
// No file on a host answers a write so; the C library's answer is replaced.
TEST_F(SysfsWrite, WriteThatTakesNothingOfALengthIsSuccess) {
    struct TakesNothing : Answers {
        ssize_t Write(int, const void*, size_t) override { return 0; }
    } takes_nothing;
    const std::string file = dir_.Write("attr", "1");
    for (unsigned int len : {1u, 8u}) {
        AnsweredBy answered(takes_nothing);
        const Judged write = JudgedSysfsWrite(file, "abcdefgh", len);
        EXPECT_EQ(write.verdict, "") << len;
        EXPECT_EQ(write.result, 1) << len;
        EXPECT_EQ(CallsOf(write, CallEvent::kWrite), 1u) << ShowCalls(write.calls);
        EXPECT_TRUE(LoggedLines(write).empty()) << len;
    }
    EXPECT_EQ(ReadWholeFile(file), "1");
}

TEST_F(SysfsWrite, WriteOnlyFileCannotBeOpened) {
    // Its owner may not read it either; root may, so the child drops root.
    const std::string file = dir_.Write("attr", "1");
    ASSERT_EQ(chmod(file.c_str(), 0222), 0);
    EXPECT_TRUE(InChild([&] {
        DropRootInChild();
        const Judged write = JudgedSysfsWrite(file, "2", 1);
        EXPECT_EQ(write.verdict, "") << "the open asks for read access too";
        EXPECT_EQ(write.result, -1);
        EXPECT_EQ(LoggedLines(write), std::vector<std::string>{file + ": Permission denied\n"});
    }));
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(ReadWholeFile(file), "1");
}

// The system calls, as strace or qemu shows them from outside the probe,
// judged by the same statement.
using SysfsWriteTrace = TracedTest;

TEST_F(SysfsWriteTrace, IsOneOpenOneWriteOneClose) {
    TempDir dir;
    for (const std::string data : {"77", ""}) {
        const std::string file = dir.Write("attr", "0123");
        const TracedCalls traced = TraceOneShot("write " + file + " '" + data + "'", file);
        ASSERT_EQ(traced.unknown, "");
        OneShotCall call;
        call.function = OneShotFunction::kSysfsWrite;
        call.path = file;
        call.limit = static_cast<unsigned int>(data.size());
        call.before = call.after = data;
        call.result = atoi(traced.printed.c_str());
        OneShotWorld world;
        world.system_calls_only = true;
        world.data_shown = traced.data_shown;
        EXPECT_EQ(CheckOneShot(call, traced.calls, world), "") << ShowCalls(traced.calls);
        EXPECT_EQ(traced.printed, "1\n");
        EXPECT_EQ(ReadWholeFile(file), data + std::string("0123").substr(data.size()));
    }
}

}  // namespace
}  // namespace kelvaro_test
