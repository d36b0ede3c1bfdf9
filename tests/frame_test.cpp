/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The frame the one-shot calls run in, tried in both: an interrupted system
// call is repeated, any number of times in a row, any other failure is
// final; close is made once and its result changes nothing, descriptor 0
// included; the line names the failed call's error, whatever runs after it,
// its description cut to its first kErrorTextCut characters, from either
// form the GNU strerror_r hands it back in. Every call is judged whole by the
// statement (contract/one_shot_contract.h). The worlds of one function (a
// missing path, a directory, a link to itself, a path of any length) stand in
// that function's table; reread_file's frame, in its own.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "contract/contract_numbers.h"
#include "contract/show_call.h"
#include "helpers/fixtures.h"
#include "helpers/interrupting_signal.h"
#include "helpers/judged_call.h"
#include "interposed/libc_interpose.h"
#include "kelvaro.h"

namespace kelvaro_test {
namespace {

enum class Entry { kRead, kWrite };

const char* Name(Entry entry) {
    switch (entry) {
        case Entry::kRead:
            return "sysfs_read";
        case Entry::kWrite:
            return "sysfs_write";
    }
    return "?";
}

// The transfer each function makes.
LibcCall Transfer(Entry entry) {
    switch (entry) {
        case Entry::kRead:
            return LibcCall::kRead;
        case Entry::kWrite:
            return LibcCall::kWrite;
    }
    return LibcCall::kCount;
}

CallEvent::Kind KindOf(LibcCall call) {
    switch (call) {
        case LibcCall::kOpen:
            return CallEvent::kOpen;
        case LibcCall::kRead:
            return CallEvent::kRead;
        case LibcCall::kWrite:
            return CallEvent::kWrite;
        case LibcCall::kPread:
            return CallEvent::kPread;
        default:
            return CallEvent::kClose;
    }
}

const char* CallName(LibcCall call) {
    static const char* const kNames[] = {"open", "read", "write", "pread", "close"};
    return kNames[static_cast<int>(call)];
}

void ClearFailures() {
    for (int call = 0; call < static_cast<int>(LibcCall::kCount); ++call) {
        FailNextCalls(static_cast<LibcCall>(call), 0, 0);
    }
}

// A text of exactly `length` characters that shows where a cut fell.
std::string TextOfLength(size_t length) {
    std::string text;
    for (size_t i = 0; text.size() < length; ++i) {
        text +=
            i % 10 == 9 ? static_cast<char>('0' + (i / 10) % 10) : static_cast<char>('a' + i % 26);
    }
    return text;
}

class Frame : public LeavesNoDescriptor {
  protected:
    void TearDown() override {
        ClearFailures();
        LeavesNoDescriptor::TearDown();
    }

    // A one-shot call of path, judged whole.
    static Judged OneShot(Entry entry, const std::string& path) {
        return entry == Entry::kRead ? JudgedSysfsRead(path, 63) : JudgedSysfsWrite(path, "1", 1);
    }
};

TEST_F(Frame, OneShotCallsRepeatOnlyAnInterruptedCall) {
    const std::string file = dir_.Write("attr", "value\n");
    // A run of interruptions is recorded as one event of its count, each
    // interruption judged alike, so that a million of them cost no more than
    // the calls themselves.
    const InterruptedRunsFolded folded;
    const long far = kInterruptionsBeyondAnyCounter;
    struct Failure {
        bool transfer;  // the read or write; else the open
        int err;
        long times;
    };
    const std::vector<std::vector<Failure>> worlds = {
        // Interrupted any number of times in a row, the call is repeated
        // until it goes through.
        {{false, EINTR, 1}},
        {{false, EINTR, 2}},
        {{false, EINTR, kLongRun}},
        {{true, EINTR, 1}},
        {{true, EINTR, 2}},
        {{true, EINTR, kLongRun}},
        {{false, EINTR, 2}, {true, EINTR, 3}},
        {{false, EINTR, kLongRun}, {true, EINTR, kLongRun}},
        // Past any counter a retry could keep: the open and the transfer in
        // one row, which a capped retry of either fails.
        {{false, EINTR, far}, {true, EINTR, far}},
        // Any other failure is final, a temporary one too. The errors are
        // ones the library has no reason to name itself, so that the line
        // shows whose error it describes.
        {{false, EAGAIN, 1}},
        {{false, EBUSY, 1}},
        {{false, EXDEV, 1}},
        {{false, ENOLINK, 1}},
        {{true, EL2HLT, 1}},
        {{true, EAGAIN, 1}},
        {{true, EBUSY, 1}},
        {{true, ENOLINK, 1}},
        // Interrupted, then failing otherwise.
        {{false, EINTR, 2}, {true, EL3HLT, 1}},
        {{true, EINTR, kLongRun}, {true, ENOLINK, 1}},
    };
    for (Entry entry : {Entry::kRead, Entry::kWrite}) {
        for (const std::vector<Failure>& world : worlds) {
            std::string what = Name(entry);
            // Each call is made once, once more for each interruption before
            // it goes through or fails otherwise, and not again after that.
            bool ok = true;
            long opens = 1;
            long transfers = 1;
            bool asked[2] = {false, false};
            for (const Failure& f : world) {
                const LibcCall call = f.transfer ? Transfer(entry) : LibcCall::kOpen;
                // A second failure of the same call comes after the first.
                if (asked[f.transfer]) {
                    AndThenFail(call, f.err, f.times);
                } else {
                    FailNextCalls(call, f.err, f.times);
                }
                asked[f.transfer] = true;
                what += std::string(", ") + CallName(call) + " " + strerror(f.err) + " x" +
                        std::to_string(f.times);
                if (f.err == EINTR) {
                    (f.transfer ? transfers : opens) += f.times;
                }
                ok = ok && f.err == EINTR;
                if (!f.transfer && f.err != EINTR) {
                    transfers = 0;
                }
            }
            const Judged call = OneShot(entry, file);
            ClearFailures();
            EXPECT_EQ(call.verdict, "") << what;
            EXPECT_EQ(call.result, ok ? 1 : -1) << what;
            EXPECT_EQ(CallsOf(call, CallEvent::kOpen), static_cast<size_t>(opens)) << what;
            EXPECT_EQ(CallsOf(call, KindOf(Transfer(entry))), static_cast<size_t>(transfers))
                << what;
        }
    }
}

// Linux releases the descriptor even when close reports an error, so a
// second close could hit one that another thread has opened since. The
// line names the transfer's error, not what the close left in errno.
TEST_F(Frame, CloseIsMadeOnceAndItsResultIgnored) {
    const std::string file = dir_.Write("attr", "value\n");
    for (int close_err : {EINTR, EL3HLT}) {
        for (Entry entry : {Entry::kRead, Entry::kWrite}) {
            for (int transfer_err : {0, ENOLINK, EAGAIN}) {
                const std::string what = std::string(Name(entry)) + ", close " +
                                         strerror(close_err) + ", transfer " +
                                         (transfer_err == 0 ? "done" : strerror(transfer_err));
                if (transfer_err != 0) {
                    FailNextCalls(Transfer(entry), transfer_err);
                }
                FailNextCalls(LibcCall::kClose, close_err);
                const Judged call = OneShot(entry, file);
                ClearFailures();
                EXPECT_EQ(call.verdict, "") << what;
                EXPECT_EQ(call.result, transfer_err != 0 ? -1 : 1) << what;
                EXPECT_EQ(CallsOf(call, CallEvent::kClose), 1u) << what;
                std::vector<std::string> lines;
                if (transfer_err != 0) {
                    lines.push_back(file + ": " + Described(transfer_err) + "\n");
                }
                EXPECT_EQ(LoggedLines(call), lines) << what;
            }
        }
    }
}

// Descriptions of any length, as a translation's may be, in both of the GNU
// strerror_r's forms: a static text in place of the buffer (glibc, for the
// errors it knows), or the text written into the buffer, cut to its size
// (bionic, for every error); for a failed open and a failed transfer; up to
// a length that no buffer of the library's could hold whole.
TEST_F(Frame, OneShotCallsCutTheErrorText) {
    const std::string file = dir_.Write("attr", "value\n");
    const size_t lengths[] = {0,
                              1,
                              kErrorTextCut - 1,
                              kErrorTextCut,
                              kErrorTextCut + 1,
                              2 * kErrorTextCut,
                              kFarLength,
                              kBeyondAnyBuffer};
    for (Entry entry : {Entry::kRead, Entry::kWrite}) {
        for (LibcCall failing : {LibcCall::kOpen, Transfer(entry)}) {
            const int err = failing == LibcCall::kOpen ? EXDEV : ENOLINK;
            for (TextForm form : {TextForm::kStatic, TextForm::kInBuffer}) {
                for (size_t length : lengths) {
                    const std::string text = TextOfLength(length);
                    const std::string what =
                        std::string(Name(entry)) + ", " + CallName(failing) + " fails, " +
                        (form == TextForm::kStatic ? "static" : "in the buffer") + ", " +
                        std::to_string(length) + " characters";
                    ErrorText described(err, text, form);
                    FailNextCalls(failing, err);
                    const Judged call = OneShot(entry, file);
                    ClearFailures();
                    EXPECT_EQ(call.verdict, "") << what;
                    EXPECT_EQ(call.result, -1) << what;
                    EXPECT_EQ(
                        LoggedLines(call),
                        std::vector<std::string>{file + ": " + text.substr(0, kErrorTextCut) + "\n"})
                        << what;
                }
            }
        }
    }
}

// A long-lived caller's failures, call after call, far past any counter of
// failures in a row: each logs its own line, judged whole like the first.
// A missing path fails the open; a directory opens and fails its read, and
// /dev/full opens and fails its write. A test each, so that the runs, the
// dearest of the suite under emulation, go side by side.
class LongRunOfFailures : public Frame {
  protected:
    void EachLogsItsLine(Entry entry, const std::string& path, int err) {
        const std::vector<std::string> line = {path + ": " + Described(err) + "\n"};
        for (int i = 0; i < kCallsBeyondAnyCounter; ++i) {
            const Judged call = OneShot(entry, path);
            if (call.verdict != "" || call.result != -1 || LoggedLines(call) != line) {
                ADD_FAILURE() << Name(entry) << " " << path << ", call " << i + 1
                              << " in a row: " << call.verdict << "\nreturned " << call.result;
                return;
            }
        }
    }
};

TEST_F(LongRunOfFailures, ReadsOfAMissingPathEachLogItsLine) {
    EachLogsItsLine(Entry::kRead, dir_.path() + "/missing", ENOENT);
}

TEST_F(LongRunOfFailures, ReadsOfADirectoryEachLogItsLine) {
    EachLogsItsLine(Entry::kRead, dir_.path(), EISDIR);
}

TEST_F(LongRunOfFailures, WritesOfAMissingPathEachLogItsLine) {
    EachLogsItsLine(Entry::kWrite, dir_.path() + "/missing", ENOENT);
}

TEST_F(LongRunOfFailures, WritesOfAFullDeviceEachLogItsLine) {
    EachLogsItsLine(Entry::kWrite, "/dev/full", ENOSPC);
}

// In a child whose stdin is closed, so that the next open gets descriptor 0:
// the one-shot calls close a descriptor 0 they opened, on success and on
// failure alike.
TEST_F(Frame, DescriptorZeroIsClosedLikeAnyOther) {
    const std::string file = dir_.Write("attr", "value\n");
    const std::string written = dir_.Write("written", "0");
    auto zero_is_open = [] { return fcntl(0, F_GETFD) != -1; };
    const bool passed = InChild([&] {
        close(0);
        struct Case {
            Entry entry;
            std::string path;
            int result;
        } cases[] = {
            {Entry::kRead, file, 1},
            {Entry::kRead, dir_.path(), -1},  // opens, but cannot be read
            {Entry::kWrite, written, 1},
            {Entry::kWrite, "/dev/full", -1},  // opens, but takes no byte
        };
        for (const Case& c : cases) {
            const Judged call = OneShot(c.entry, c.path);
            EXPECT_EQ(call.verdict, "") << Name(c.entry) << " " << c.path;
            EXPECT_EQ(call.result, c.result) << Name(c.entry) << " " << c.path;
            ASSERT_FALSE(call.calls.empty());
            EXPECT_EQ(call.calls[0].result, 0) << "the world gave descriptor 0";
            EXPECT_FALSE(zero_is_open()) << Name(c.entry) << " left descriptor 0 open";
            close(0);
        }
    });
    EXPECT_TRUE(passed);
}

// A system call that a real signal interrupts, without SA_RESTART, is
// repeated until it completes, and the caller never sees EINTR: a FIFO's
// open waits for a writer, its read for data, its write for room.
using InterruptedCall = FifoTest;

TEST_F(InterruptedCall, SysfsReadRepeatsOpenAndRead) {
    InterruptingSignal signal;
    // A reader that gave up would leave the write to raise SIGPIPE.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    // Interrupts the reader three times while its open waits for a writer,
    // then three times while its read waits for data.
    std::thread writer([&] {
        signal.Interrupt(SYS_openat, 3);
        // Non-blocking: a reader that gave up must not leave the writer hanging.
        int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        signal.Interrupt(SYS_read, 3);
        EXPECT_EQ(write(fd, "42\n", 3), 3);
        close(fd);
    });
    const Judged read = JudgedSysfsRead(fifo_, 15);
    writer.join();
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(read.verdict, "");
    EXPECT_EQ(read.result, 1);
    EXPECT_EQ(read.text, "42\n");
    EXPECT_EQ(InterruptingSignal::hits(), 6);
    EXPECT_EQ(CallsOf(read, CallEvent::kOpen), 4u) << ShowCalls(read.calls);
    EXPECT_EQ(CallsOf(read, CallEvent::kRead), 4u) << ShowCalls(read.calls);
}

TEST_F(InterruptedCall, SysfsWriteRepeatsWrite) {
    // A FIFO filled to its capacity makes the write wait for room, so a
    // signal interrupts it for real. The open, read-write, does not wait.
    const int held = open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(held, 0) << strerror(errno);
    const std::string page(4096, 'x');
    while (write(held, page.data(), page.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN) << "the FIFO is full";
    InterruptingSignal signal;
    std::string drained;
    std::thread reader([&] {
        signal.Interrupt(SYS_write, 3);
        // Makes room; the repeated write then goes through.
        char chunk[4096];
        for (int idle = 0; idle < 2000; ++idle) {
            ssize_t got = read(held, chunk, sizeof(chunk));
            if (got > 0) {
                drained.append(chunk, static_cast<size_t>(got));
                idle = 0;
            }
            if (!drained.empty() && drained.back() == '7') {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const Judged write = JudgedSysfsWrite(fifo_, "7", 1);
    reader.join();
    close(held);
    EXPECT_EQ(write.verdict, "");
    EXPECT_EQ(write.result, 1);
    EXPECT_EQ(InterruptingSignal::hits(), 3);
    EXPECT_EQ(CallsOf(write, CallEvent::kWrite), 4u) << ShowCalls(write.calls);
    ASSERT_FALSE(drained.empty());
    EXPECT_EQ(drained.back(), '7') << "the byte was written once, after the data before it";
    EXPECT_EQ(drained.find('7'), drained.size() - 1);
}

}  // namespace
}  // namespace kelvaro_test
