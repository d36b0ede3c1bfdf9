/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// sysfs_read and sysfs_write: one open, one transfer, one close.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "helpers/fixtures.h"
#include "helpers/libc_interpose.h"
#include "kelvaro.h"

namespace kelvaro_test {
namespace {

// Every one-shot call closes what it opened, whatever happens.
using OneShot = LeavesNoDescriptor;

TEST_F(OneShot, ReadTakesAtMostTheLimitAndTerminates) {
    struct Case {
        const char* content;
        unsigned int limit;
        const char* expected;
    } cases[] = {
        {"1234\n", 64, "1234\n"},  // shorter than the limit
        {"", 16, ""},              // empty file
        {"abc", 0, ""},            // a limit of 0 reads nothing
        {"abcdef", 4, "abcd"},     // longer: the first bytes only
        {"abcd", 4, "abcd"},       // exactly the limit
    };
    for (const Case& c : cases) {
        std::string file = dir_.Write("attr", c.content);
        char buf[80];
        memset(buf, 'Z', sizeof(buf));
        const long reads = Calls(LibcCall::kRead);
        EXPECT_EQ(sysfs_read(file.c_str(), buf, c.limit), 1) << c.content;
        EXPECT_EQ(Calls(LibcCall::kRead) - reads, 1) << "one read, whatever it returns";
        size_t len = strlen(c.expected);
        EXPECT_EQ(std::string(buf, len), c.expected);
        EXPECT_EQ(buf[len], '\0') << "terminator at the count read";
        EXPECT_EQ(buf[len + 1], 'Z') << "nothing written past the terminator";
    }
    EXPECT_TRUE(TakeLog().empty()) << "success logs nothing";
}

TEST_F(OneShot, ReadFailuresLogPathAndError) {
    char buf[16] = {};
    const std::string missing = dir_.path() + "/missing";
    EXPECT_EQ(sysfs_read(missing.c_str(), buf, 8), -1);
    // A directory opens read-only, but reading it fails.
    EXPECT_EQ(sysfs_read(dir_.path().c_str(), buf, 8), -1);
    // An error number the C library has no text for: the GNU strerror_r
    // writes its own into the caller's buffer and returns that.
    FailNextCalls(LibcCall::kOpen, 4095);
    EXPECT_EQ(sysfs_read(missing.c_str(), buf, 8), -1);
    EXPECT_EQ(TakeLog(), (std::vector<LogLine>{ErrorLine(missing + ": No such file or directory\n"),
                                               ErrorLine(dir_.path() + ": Is a directory\n"),
                                               ErrorLine(missing + ": Unknown error 4095\n")}));
}

TEST_F(OneShot, WriteNeitherCreatesNorTruncates) {
    std::string file = dir_.Write("attr", "0123456789");
    EXPECT_EQ(sysfs_write(file.c_str(), "ab", 2), 1);
    EXPECT_EQ(ReadWholeFile(file), "ab23456789");
    const long writes = Calls(LibcCall::kWrite);
    EXPECT_EQ(sysfs_write(file.c_str(), "xyz", 0), 1) << "a zero-byte write the file accepts";
    EXPECT_EQ(Calls(LibcCall::kWrite) - writes, 1) << "a zero-byte write is still made";
    EXPECT_EQ(ReadWholeFile(file), "ab23456789");
    EXPECT_TRUE(TakeLog().empty());

    const std::string missing = dir_.path() + "/missing";
    EXPECT_EQ(sysfs_write(missing.c_str(), "1", 1), -1);
    EXPECT_NE(access(missing.c_str(), F_OK), 0) << "a missing path is not created";
    EXPECT_EQ(TakeLog(),
              std::vector<LogLine>{ErrorLine(missing + ": No such file or directory\n")});
}

TEST_F(OneShot, WriteFailureOnFullDevice) {
    EXPECT_EQ(sysfs_write("/dev/full", "1", 1), -1);
    EXPECT_EQ(TakeLog(), std::vector<LogLine>{ErrorLine("/dev/full: No space left on device\n")});
}

TEST_F(OneShot, WriteAcceptedInPartIsSuccess) {
    std::string file = dir_.Write("attr", "");
    EXPECT_TRUE(InChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit = {4, 4};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_EQ(sysfs_write(file.c_str(), "abcdefgh", 8), 1);
        EXPECT_TRUE(TakeLog().empty());
    }));
    EXPECT_EQ(ReadWholeFile(file), "abcd");
}

TEST_F(OneShot, WriteOnlyFileCannotBeOpened) {
    // Its owner may not read it either; root may, so the child drops root.
    std::string file = dir_.Write("attr", "1");
    ASSERT_EQ(chmod(file.c_str(), 0222), 0);
    EXPECT_TRUE(InChild([&] {
        DropRootInChild();
        EXPECT_EQ(sysfs_write(file.c_str(), "2", 1), -1) << "the open asks for read access too";
        EXPECT_EQ(TakeLog(), std::vector<LogLine>{ErrorLine(file + ": Permission denied\n")});
    }));
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(ReadWholeFile(file), "1");
}

}  // namespace
}  // namespace kelvaro_test
