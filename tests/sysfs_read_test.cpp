/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// sysfs_read: one open with O_RDONLY alone, one read of at most max_len
// bytes into the caller's buffer, a NUL behind them, one close; a failure
// returns -1 and logs "<path>: <error>\n". Every call is judged whole by the
// statement (contract/one_shot_contract.h); a row adds what only its world
// knows: the file's bytes, the error it meets.
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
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
#include "kelvaro.h"

namespace kelvaro_test {
namespace {

// Every call closes what it opened, whatever happens.
using SysfsRead = LeavesNoDescriptor;

TEST_F(SysfsRead, TakesAtMostTheLimitAndTerminates) {
    const std::string far(kFarLength, 'q');
    const unsigned int n = static_cast<unsigned int>(kFarLength);
    const PathWorlds paths(dir_);
    struct Case {
        std::string content;
        unsigned int limit;
        std::string expected;
        std::string path = "attr";  // under dir_
    } cases[] = {
        {"1234\n", 64, "1234\n"},  // shorter than the limit
        {"", 16, ""},              // an empty file
        {"abc", 0, ""},            // a limit of 0 reads nothing, still once
        {"", 0, ""},
        {"abcdef", 4, "abcd"},  // longer: the first max_len bytes only
        {"abcde", 4, "abcd"},   // one byte longer
        {"abcd", 4, "abcd"},    // exactly the limit
        {"abc", 4, "abc"},      // one byte shorter
        {"x", 1, "x"},
        {{"ab\0cd", 5}, 8, {"ab\0cd", 5}},  // a NUL inside is read like any byte
        // A regular file gives all it has in one read, however long.
        {far, n - 1, far.substr(0, n - 1)},
        {far, n, far},
        {far, n + 1, far},
        {far, 16 * n, far},
        // A file at a path near PATH_MAX.
        {"1234\n", 64, "1234\n", paths.deep.substr(dir_.path().size() + 1) + "/attr"},
    };
    for (const Case& c : cases) {
        const std::string file = dir_.Write(c.path, c.content);
        const Judged read = JudgedSysfsRead(file, c.limit);
        const std::string what = Quoted(c.content) + ", limit " + std::to_string(c.limit) + ", " +
                                 std::to_string(file.size()) + "-character path";
        EXPECT_EQ(read.verdict, "") << what;
        EXPECT_EQ(read.result, 1) << what;
        EXPECT_EQ(read.text, c.expected) << what;
    }
    // A kernel attribute, as the library is meant for.
    const std::string release = ReadWholeFile("/proc/sys/kernel/osrelease");
    const Judged read = JudgedSysfsRead("/proc/sys/kernel/osrelease", 63);
    EXPECT_EQ(read.verdict, "");
    EXPECT_EQ(read.text, release.substr(0, 63));
}

// A limit past the range of an int, the largest included, is one read of
// that many bytes like any other. Its buffer, of gibibytes, fits only a
// 64-bit address space: reserved, not backed, so that only the pages the
// read touches are ever made, and every other stays unmade.
TEST_F(SysfsRead, TakesLimitsPastAnIntInOneRead) {
    if (sizeof(void*) < 8) {
        // A 32-bit caller cannot hold the buffers these limits ask for; its
        // limits are tried up to the far rows of the table above.
        return;
    }
    const std::string file = dir_.Write("attr", "12345\n");
    const unsigned int int_range = static_cast<unsigned int>(INT_MAX) + 1;
    for (unsigned int limit : {int_range - 1, int_range, UINT_MAX}) {
        const Judged read = JudgedSysfsReadMapped(file, limit);
        EXPECT_EQ(read.verdict, "") << "limit " << limit;
        EXPECT_EQ(read.result, 1) << "limit " << limit;
        EXPECT_EQ(read.text, "12345\n") << "limit " << limit;
    }
}

TEST_F(SysfsRead, FailuresLogPathAndErrorAndLeaveTheBufferAlone) {
    const PathWorlds paths(dir_);
    const std::string& missing = paths.missing;
    const std::string& loop = paths.loop;
    // Fails its open like any path past PATH_MAX, and is quoted whole.
    const std::string beyond = LongPath(dir_.path(), kBeyondAnyBuffer);
    struct Case {
        std::string what;
        std::string path;
        int injected;  // an error the open meets, where no real file can give it
        std::string line;
    } cases[] = {
        {"missing", missing, 0, missing + ": No such file or directory\n"},
        // A directory opens read-only, but reading it fails.
        {"a directory", dir_.path(), 0, dir_.path() + ": Is a directory\n"},
        {"a link to itself", loop, 0, loop + ": " + Described(ELOOP) + "\n"},
        // The empty path names no file: the open says so, like any other.
        {"the empty path", "", 0, ": No such file or directory\n"},
        // An error number the C library has no text for: the GNU strerror_r
        // writes its own into the caller's buffer and returns that.
        {"an unknown error", missing, 4095, missing + ": Unknown error 4095\n"},
        // An error no open of a missing file gives: the line names the
        // failed call's own.
        {"an error of a link", missing, ENOLINK, missing + ": " + Described(ENOLINK) + "\n"},
        // Paths longer than any buffer: the line quotes them whole.
        {"a directory at a path near PATH_MAX", paths.deep, 0, paths.deep + ": Is a directory\n"},
        {"a path far past PATH_MAX", paths.too_long, 0,
         paths.too_long + ": " + Described(ENAMETOOLONG) + "\n"},
        {"a path beyond any buffer", beyond, 0, beyond + ": " + Described(ENAMETOOLONG) + "\n"},
    };
    for (const Case& c : cases) {
        if (c.injected != 0) {
            FailNextCalls(LibcCall::kOpen, c.injected);
        }
        const Judged read = JudgedSysfsRead(c.path, 8);
        EXPECT_EQ(read.verdict, "") << c.what;
        EXPECT_EQ(read.result, -1) << c.what;
        EXPECT_EQ(LoggedLines(read), std::vector<std::string>{c.line}) << c.what;
    }
}

TEST_F(SysfsRead, FileThatGrantsNoReadCannotBeRead) {
    // Root may read it, so the child drops root.
    const std::string file = dir_.Write("attr", "secret");
    ASSERT_EQ(chmod(file.c_str(), 0200), 0);
    EXPECT_TRUE(InChild([&] {
        DropRootInChild();
        const Judged read = JudgedSysfsRead(file, 8);
        EXPECT_EQ(read.verdict, "");
        EXPECT_EQ(LoggedLines(read), std::vector<std::string>{file + ": Permission denied\n"});
    }));
}

// The system calls, as strace or qemu shows them from outside the probe,
// judged by the same statement.
using SysfsReadTrace = TracedTest;

TEST_F(SysfsReadTrace, IsOneOpenOneReadOneClose) {
    TempDir dir;
    struct Case {
        std::string content;
        unsigned int limit;
        std::string expected;
    } cases[] = {
        {"1\n", 8, "1\n"},  // a short file is not read again to see its end
        {"1\n", 0, ""},
        {"abcdef", 4, "abcd"},
    };
    for (const Case& c : cases) {
        const std::string file = dir.Write("attr", c.content);
        const TracedCalls traced =
            TraceOneShot("read " + file + " " + std::to_string(c.limit), file);
        ASSERT_EQ(traced.unknown, "");
        OneShotCall call;
        call.function = OneShotFunction::kSysfsRead;
        call.path = file;
        call.limit = c.limit;
        call.result = atoi(traced.printed.c_str());
        OneShotWorld world;
        world.system_calls_only = true;
        world.data_shown = traced.data_shown;
        EXPECT_EQ(CheckOneShot(call, traced.calls, world), "") << ShowCalls(traced.calls);
        EXPECT_EQ(traced.printed, "1 " + c.expected + "\n");
        if (traced.data_shown) {
            ASSERT_EQ(traced.calls.size(), 3u) << ShowCalls(traced.calls);
            EXPECT_EQ(traced.calls[1].data, c.expected);
        }
    }
}

}  // namespace
}  // namespace kelvaro_test
