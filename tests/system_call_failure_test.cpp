/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// How every function meets the failures of its system calls: an interrupted
// call is repeated, any other failure is final; the error is taken before
// anything else runs and described in the function's own form; descriptor 0
// is a descriptor like any other.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "helpers/fixtures.h"
#include "helpers/libc_interpose.h"
#include "kelvaro.h"

namespace kelvaro_test {
namespace {

// The three functions that make system calls, called the same way.
enum class Entry { kRead, kWrite, kReread };

const char* Name(Entry entry) {
    switch (entry) {
        case Entry::kRead:
            return "sysfs_read";
        case Entry::kWrite:
            return "sysfs_write";
        case Entry::kReread:
            return "reread_file";
    }
    return "?";
}

class SystemCalls : public LeavesNoDescriptor {
  protected:
    void TearDown() override {
        ForgetRecord();
        LeavesNoDescriptor::TearDown();
    }

    // Calls entry on path, with a fresh record for reread_file; returns
    // whether it succeeded. reread_file's descriptor stays in record_.
    bool Call(Entry entry, const std::string& path) {
        char buf[64];
        switch (entry) {
            case Entry::kRead:
                return sysfs_read(path.c_str(), buf, sizeof(buf) - 1) == 1;
            case Entry::kWrite:
                return sysfs_write(path.c_str(), "1", 1) == 1;
            case Entry::kReread:
                ForgetRecord();
                path_ = path;
                record_ = {path_.c_str(), -1};
                return reread_file(&record_) != nullptr;
        }
        return false;
    }

    // The line entry logs when `what` (open, or the transfer) fails on path
    // with text.
    static LogLine Failure(Entry entry, LibcCall what, const std::string& path,
                           const std::string& text) {
        if (entry != Entry::kReread) {
            return ErrorLine(path + ": " + text + "\n");
        }
        return ErrorLine(path + (what == LibcCall::kOpen ? " open: " : " read: ") + text);
    }

    void ForgetRecord() {
        if (record_.file_fd != -1) {
            close(record_.file_fd);
            record_.file_fd = -1;
        }
    }

    std::string path_;
    reread_data record_ = {nullptr, -1};
};

// The transfer each function makes.
LibcCall Transfer(Entry entry) {
    switch (entry) {
        case Entry::kRead:
            return LibcCall::kRead;
        case Entry::kWrite:
            return LibcCall::kWrite;
        case Entry::kReread:
            return LibcCall::kPread;
    }
    return LibcCall::kCount;
}

TEST_F(SystemCalls, OnlyAnInterruptedCallIsRepeated) {
    const std::string file = dir_.Write("attr", "value\n");
    struct Case {
        Entry entry;
        LibcCall call;
        int err;
        int after;  // calls that go through first: reread_file's pread of the
                    // content, so that end of file, later in the pass, fails
    } cases[] = {
        {Entry::kRead, LibcCall::kOpen, EINTR, 0},    {Entry::kRead, LibcCall::kRead, EINTR, 0},
        {Entry::kWrite, LibcCall::kOpen, EINTR, 0},   {Entry::kWrite, LibcCall::kWrite, EINTR, 0},
        {Entry::kReread, LibcCall::kOpen, EINTR, 0},  {Entry::kReread, LibcCall::kPread, EINTR, 1},
        {Entry::kRead, LibcCall::kOpen, EAGAIN, 0},   {Entry::kRead, LibcCall::kRead, EIO, 0},
        {Entry::kRead, LibcCall::kRead, EAGAIN, 0},   {Entry::kWrite, LibcCall::kOpen, EBUSY, 0},
        {Entry::kWrite, LibcCall::kWrite, EAGAIN, 0}, {Entry::kWrite, LibcCall::kWrite, EBUSY, 0},
        {Entry::kWrite, LibcCall::kWrite, EIO, 0},    {Entry::kReread, LibcCall::kOpen, EAGAIN, 0},
        {Entry::kReread, LibcCall::kPread, EIO, 0},   {Entry::kReread, LibcCall::kPread, EAGAIN, 0},
        {Entry::kReread, LibcCall::kPread, EIO, 1},
    };
    for (const Case& c : cases) {
        dir_.Write("attr", "value\n");
        // Interrupted any number of times, the call is repeated until it
        // goes through.
        const bool interrupted = c.err == EINTR;
        const int times = interrupted ? 100 : 1;
        const long before = Calls(c.call);
        FailNextCalls(c.call, c.err, times, c.after);
        const bool ok = Call(c.entry, file);
        const int err = errno;
        const long calls = Calls(c.call) - before;
        FailNextCalls(c.call, 0, 0);
        const std::string what = std::string(Name(c.entry)) + ", " + strerror(c.err) + " after " +
                                 std::to_string(c.after);
        std::vector<LogLine> log;
        if (!interrupted) {
            log.push_back(Failure(c.entry, c.call, file, strerror(c.err)));
        }
        EXPECT_EQ(ok, interrupted) << what;
        EXPECT_EQ(TakeLog(), log) << what;
        // The calls let through, the failures, and once interrupted, the
        // call that goes through.
        EXPECT_EQ(calls, c.after + (interrupted ? times + 1 : 1)) << what;
        if (!interrupted && c.entry == Entry::kReread) {
            EXPECT_EQ(record_.file_fd, -1) << what;
            if (c.call == LibcCall::kPread) {
                // A read failure closes the descriptor after the line is
                // written; close may leave errno as it likes.
                EXPECT_TRUE(err == c.err || err == EBADF) << what << ": errno " << err;
            }
        }
    }
}

TEST_F(SystemCalls, CloseIsMadeOnceAndItsResultIgnored) {
    // Linux releases the descriptor even when close reports an error, so a
    // second close could hit one that another thread has opened since.
    const std::string file = dir_.Write("attr", "value\n");
    for (int err : {EINTR, EIO}) {
        for (Entry entry : {Entry::kRead, Entry::kWrite}) {
            const long closes = Calls(LibcCall::kClose);
            FailNextCalls(LibcCall::kClose, err);
            EXPECT_TRUE(Call(entry, file)) << Name(entry) << ", " << strerror(err);
            EXPECT_EQ(Calls(LibcCall::kClose) - closes, 1) << Name(entry) << ", " << strerror(err);
            FailNextCalls(LibcCall::kClose, 0, 0);
        }
        // reread_file closes only after a failed read, which it reports.
        const long closes = Calls(LibcCall::kClose);
        FailNextCalls(LibcCall::kPread, EIO);
        FailNextCalls(LibcCall::kClose, err);
        EXPECT_FALSE(Call(Entry::kReread, file));
        EXPECT_EQ(Calls(LibcCall::kClose) - closes, 1) << "reread_file, " << strerror(err);
        EXPECT_EQ(record_.file_fd, -1);
        FailNextCalls(LibcCall::kClose, 0, 0);
        EXPECT_EQ(TakeLog(), std::vector<LogLine>{
                                 Failure(Entry::kReread, LibcCall::kPread, file, strerror(EIO))});
    }
    // What a failed open did not open is not closed.
    const long closes = Calls(LibcCall::kClose);
    for (Entry entry : {Entry::kRead, Entry::kWrite, Entry::kReread}) {
        EXPECT_FALSE(Call(entry, dir_.path() + "/missing")) << Name(entry);
    }
    EXPECT_EQ(Calls(LibcCall::kClose), closes);
    TakeLog();
}

TEST_F(SystemCalls, ErrorIsTakenBeforeTheDescriptorIsClosed) {
    // The transfer fails with EAGAIN, then the close with EIO: the line
    // names the transfer's error.
    const std::string file = dir_.Write("attr", "value\n");
    for (Entry entry : {Entry::kRead, Entry::kWrite, Entry::kReread}) {
        FailNextCalls(Transfer(entry), EAGAIN);
        FailNextCalls(LibcCall::kClose, EIO);
        EXPECT_FALSE(Call(entry, file)) << Name(entry);
        FailNextCalls(LibcCall::kClose, 0, 0);
        EXPECT_EQ(TakeLog(),
                  std::vector<LogLine>{Failure(entry, Transfer(entry), file, strerror(EAGAIN))})
            << Name(entry);
    }
}

TEST_F(SystemCalls, EachFunctionDescribesTheErrorInItsOwnForm) {
    // Real failures whose description here runs past 79 characters, as a
    // translation's may: a link to itself fails every open with ELOOP; a
    // directory fails sysfs_write's open, and the read of the others, with
    // EISDIR.
    const std::string loop = dir_.path() + "/loop";
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0) << strerror(errno);
    auto long_text = [](const std::string& start) {
        std::string text = start + ", described at a translation's length:";
        for (char c = 'a'; text.size() < 100; ++c) {
            text += c;
        }
        return text;
    };
    struct Case {
        Entry entry;
        std::string path;
        int err;
        LibcCall failing;
    } cases[] = {
        {Entry::kRead, loop, ELOOP, LibcCall::kOpen},
        {Entry::kWrite, loop, ELOOP, LibcCall::kOpen},
        {Entry::kReread, loop, ELOOP, LibcCall::kOpen},
        {Entry::kRead, dir_.path(), EISDIR, LibcCall::kRead},
        {Entry::kWrite, dir_.path(), EISDIR, LibcCall::kOpen},
        {Entry::kReread, dir_.path(), EISDIR, LibcCall::kPread},
    };
    for (const Case& c : cases) {
        const std::string text = long_text(strerror(c.err));
        ErrorText described(c.err, text);
        // The one-shot calls cut the text at 79 characters.
        const std::string logged = c.entry == Entry::kReread ? text : text.substr(0, 79);
        EXPECT_FALSE(Call(c.entry, c.path)) << Name(c.entry);
        EXPECT_EQ(TakeLog(), std::vector<LogLine>{Failure(c.entry, c.failing, c.path, logged)})
            << Name(c.entry) << " " << c.path;
    }
}

// In a child whose stdin is closed, so that the next open gets descriptor 0.
TEST_F(SystemCalls, DescriptorZeroIsADescriptor) {
    const std::string file = dir_.Write("attr", "value\n");
    const std::string other = dir_.Write("other", "other\n");
    const std::string written = dir_.Write("written", "0");
    auto zero_is_open = [] { return fcntl(0, F_GETFD) != -1; };
    const bool passed = InChild([&] {
        close(0);
        // The one-shot calls close a descriptor 0 they opened, on success
        // and on failure alike.
        struct Case {
            Entry entry;
            std::string path;
            bool ok;
        } cases[] = {
            {Entry::kRead, file, true},
            {Entry::kRead, dir_.path(), false},  // opens, but cannot be read
            {Entry::kWrite, written, true},
            {Entry::kWrite, "/dev/full", false},  // opens, but takes no byte
        };
        for (const Case& c : cases) {
            EXPECT_EQ(Call(c.entry, c.path), c.ok) << Name(c.entry) << " " << c.path;
            EXPECT_FALSE(zero_is_open()) << Name(c.entry) << " left descriptor 0 open";
            close(0);
        }
        TakeLog();

        // A record that got descriptor 0 keeps polling through it.
        ASSERT_TRUE(Call(Entry::kReread, file));
        ASSERT_EQ(record_.file_fd, 0);
        const long opens = Calls(LibcCall::kOpen);
        EXPECT_STREQ(reread_file(&record_), "value\n");
        EXPECT_EQ(record_.file_fd, 0);
        EXPECT_EQ(Calls(LibcCall::kOpen), opens) << "descriptor 0 taken for closed";

        // A zero-filled record reads descriptor 0, not its path.
        reread_data zeroed = {};
        zeroed.file_path = other.c_str();
        EXPECT_STREQ(reread_file(&zeroed), "value\n");
        EXPECT_EQ(zeroed.file_fd, 0);
        ForgetRecord();

        // A failed read closes descriptor 0 and marks the record closed.
        EXPECT_FALSE(Call(Entry::kReread, dir_.path()));
        EXPECT_EQ(record_.file_fd, -1);
        EXPECT_FALSE(zero_is_open()) << "descriptor 0 left open after a failed read";
        EXPECT_EQ(TakeLog(),
                  std::vector<LogLine>{ErrorLine(dir_.path() + " read: " + strerror(EISDIR))});
    });
    EXPECT_TRUE(passed);
}

}  // namespace
}  // namespace kelvaro_test
