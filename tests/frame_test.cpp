/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The frame every function runs in: an interrupted system call is repeated,
// any number of times, any other failure is final; close is made once and
// its result changes nothing; the error is the failed call's, whatever runs
// after it; the one-shot calls log its text cut at 79 characters, from
// either form the GNU strerror_r hands it back in, reread_file logs it
// whole; every failure is one line at error priority under the library's
// tag. The one-shot calls are judged whole by their statement
// (contract/one_shot_contract.h); reread_file's rows check its log line, the
// calls counted and the record.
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
#include <type_traits>
#include <vector>

#include "contract/show_call.h"
#include "helpers/fixtures.h"
#include "helpers/interrupting_signal.h"
#include "helpers/judged_call.h"
#include "interposed/libc_interpose.h"
#include "kelvaro.h"

// The library's own TEMP_FAILURE_RETRY, which C libraries without one (musl)
// build with: off with the C library's macro, so that the frame defines its
// own, tested here in place of the C library's, on every target.
#undef TEMP_FAILURE_RETRY
#include "frame.h"

namespace kelvaro_test {
namespace {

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
        ForgetRecord();
        LeavesNoDescriptor::TearDown();
    }

    // A one-shot call of path, judged whole.
    static Judged OneShot(Entry entry, const std::string& path) {
        return entry == Entry::kRead ? JudgedSysfsRead(path, 63) : JudgedSysfsWrite(path, "1", 1);
    }

    // reread_file of path through a fresh record; returns whether it gave a
    // text. The descriptor stays in record_.
    bool Reread(const std::string& path) {
        ForgetRecord();
        path_ = path;
        record_ = {path_.c_str(), -1};
        return reread_file(&record_) != nullptr;
    }

    // The line reread_file logs when `what` (open, or the pread) fails on
    // path with text.
    static LogLine RereadFailure(LibcCall what, const std::string& path, const std::string& text) {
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

TEST_F(Frame, OneShotCallsRepeatOnlyAnInterruptedCall) {
    const std::string file = dir_.Write("attr", "value\n");
    struct Failure {
        bool transfer;  // the read or write; else the open
        int err;
        int times;
    };
    const std::vector<std::vector<Failure>> worlds = {
        // Interrupted any number of times in a row, the call is repeated
        // until it goes through.
        {{false, EINTR, 1}},
        {{false, EINTR, 2}},
        {{false, EINTR, 100}},
        {{true, EINTR, 1}},
        {{true, EINTR, 2}},
        {{true, EINTR, 100}},
        {{false, EINTR, 2}, {true, EINTR, 3}},
        // Any other failure is final, a temporary one too.
        {{false, EAGAIN, 1}},
        {{false, EBUSY, 1}},
        {{false, EACCES, 1}},
        {{false, EIO, 1}},
        {{true, EIO, 1}},
        {{true, EAGAIN, 1}},
        {{true, EBUSY, 1}},
        {{true, ENODEV, 1}},
        // Interrupted, then failing otherwise.
        {{false, EINTR, 2}, {true, EIO, 1}},
    };
    for (Entry entry : {Entry::kRead, Entry::kWrite}) {
        for (const std::vector<Failure>& world : worlds) {
            std::string what = Name(entry);
            bool ok = true;
            long opens = 1;
            long transfers = 1;
            for (const Failure& f : world) {
                const LibcCall call = f.transfer ? Transfer(entry) : LibcCall::kOpen;
                FailNextCalls(call, f.err, f.times);
                what += std::string(", ") + CallName(call) + " " + strerror(f.err) + " x" +
                        std::to_string(f.times);
                const long made = f.err == EINTR ? f.times + 1 : 1;
                (f.transfer ? transfers : opens) = made;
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

TEST_F(Frame, RereadFileRepeatsOnlyAnInterruptedCall) {
    const std::string file = dir_.Write("attr", "value\n");
    struct Case {
        LibcCall call;
        int err;
        int times;
        int after;  // calls that go through first: the pread of the content,
                    // so that end of file, later in the pass, fails
    } cases[] = {
        {LibcCall::kOpen, EINTR, 1, 0},   {LibcCall::kOpen, EINTR, 2, 0},
        {LibcCall::kOpen, EINTR, 100, 0}, {LibcCall::kPread, EINTR, 1, 1},
        {LibcCall::kPread, EINTR, 2, 1},  {LibcCall::kPread, EINTR, 100, 1},
        {LibcCall::kOpen, EAGAIN, 1, 0},  {LibcCall::kPread, EIO, 1, 0},
        {LibcCall::kPread, EAGAIN, 1, 0}, {LibcCall::kPread, EIO, 1, 1},
    };
    for (const Case& c : cases) {
        dir_.Write("attr", "value\n");
        const bool interrupted = c.err == EINTR;
        const long before = Calls(c.call);
        FailNextCalls(c.call, c.err, c.times, c.after);
        const bool ok = Reread(file);
        const int err = errno;
        const long calls = Calls(c.call) - before;
        ClearFailures();
        const std::string what = std::string(CallName(c.call)) + ", " + strerror(c.err) + " x" +
                                 std::to_string(c.times) + " after " + std::to_string(c.after);
        std::vector<LogLine> log;
        if (!interrupted) {
            log.push_back(RereadFailure(c.call, file, strerror(c.err)));
        }
        EXPECT_EQ(ok, interrupted) << what;
        EXPECT_EQ(TakeLog(), log) << what;
        // The calls let through, the failures, and once interrupted, the
        // call that goes through.
        EXPECT_EQ(calls, c.after + (interrupted ? c.times + 1 : 1)) << what;
        if (!interrupted) {
            EXPECT_EQ(record_.file_fd, -1) << what;
            if (c.call == LibcCall::kPread) {
                // A read failure closes the descriptor after the line is
                // written; close may leave errno as it likes.
                EXPECT_TRUE(err == c.err || err == EBADF) << what << ": errno " << err;
            }
        }
    }
}

TEST_F(Frame, CloseIsMadeOnceAndItsResultIgnored) {
    // Linux releases the descriptor even when close reports an error, so a
    // second close could hit one that another thread has opened since.
    const std::string file = dir_.Write("attr", "value\n");
    for (int err : {EINTR, EIO}) {
        for (Entry entry : {Entry::kRead, Entry::kWrite}) {
            for (bool transfer_fails : {false, true}) {
                const std::string what = std::string(Name(entry)) + ", close " + strerror(err) +
                                         (transfer_fails ? ", after a failed transfer" : "");
                if (transfer_fails) {
                    FailNextCalls(Transfer(entry), EIO);
                }
                FailNextCalls(LibcCall::kClose, err);
                const Judged call = OneShot(entry, file);
                ClearFailures();
                EXPECT_EQ(call.verdict, "") << what;
                EXPECT_EQ(call.result, transfer_fails ? -1 : 1) << what;
                EXPECT_EQ(CallsOf(call, CallEvent::kClose), 1u) << what;
            }
        }
        // reread_file closes only after a failed read, which it reports.
        const long closes = Calls(LibcCall::kClose);
        FailNextCalls(LibcCall::kPread, EIO);
        FailNextCalls(LibcCall::kClose, err);
        EXPECT_FALSE(Reread(file));
        EXPECT_EQ(Calls(LibcCall::kClose) - closes, 1) << "reread_file, " << strerror(err);
        EXPECT_EQ(record_.file_fd, -1);
        ClearFailures();
        EXPECT_EQ(TakeLog(),
                  std::vector<LogLine>{RereadFailure(LibcCall::kPread, file, strerror(EIO))});
    }
    // What a failed open did not open is not closed.
    for (Entry entry : {Entry::kRead, Entry::kWrite}) {
        const Judged call = OneShot(entry, dir_.path() + "/missing");
        EXPECT_EQ(call.verdict, "") << Name(entry);
        EXPECT_EQ(CallsOf(call, CallEvent::kClose), 0u) << Name(entry);
    }
    const long closes = Calls(LibcCall::kClose);
    EXPECT_FALSE(Reread(dir_.path() + "/missing"));
    EXPECT_EQ(Calls(LibcCall::kClose), closes) << "reread_file";
    TakeLog();
}

TEST_F(Frame, ErrorIsTheFailedCallsWhateverRunsAfterIt) {
    // The transfer fails with EAGAIN, then the close with EIO: the line
    // names the transfer's error.
    const std::string file = dir_.Write("attr", "value\n");
    for (Entry entry : {Entry::kRead, Entry::kWrite}) {
        FailNextCalls(Transfer(entry), EAGAIN);
        FailNextCalls(LibcCall::kClose, EIO);
        const Judged call = OneShot(entry, file);
        ClearFailures();
        EXPECT_EQ(call.verdict, "") << Name(entry);
        EXPECT_EQ(LoggedLines(call), std::vector<std::string>{file + ": " + strerror(EAGAIN) + "\n"})
            << Name(entry);
    }
    FailNextCalls(LibcCall::kPread, EAGAIN);
    FailNextCalls(LibcCall::kClose, EIO);
    EXPECT_FALSE(Reread(file));
    ClearFailures();
    EXPECT_EQ(TakeLog(),
              std::vector<LogLine>{RereadFailure(LibcCall::kPread, file, strerror(EAGAIN))});
}

// Descriptions of any length, as a translation's may be, in both of the GNU
// strerror_r's forms: a static text in place of the buffer (glibc, for the
// errors it knows), or the text written into the buffer, cut to its size
// (bionic, for every error).
TEST_F(Frame, OneShotCallsCutTheErrorTextAt79InEitherForm) {
    const std::string file = dir_.Write("attr", "value\n");
    const std::string missing = dir_.path() + "/missing";
    const std::string loop = dir_.path() + "/loop";
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0) << strerror(errno);
    struct World {
        std::string what;
        std::string path;
        int err;
        bool transfer_fails;  // an injected failure of the read or write
    } worlds[] = {
        {"a missing path", missing, ENOENT, false},
        {"a link to itself", loop, ELOOP, false},
        {"a failed transfer", file, EIO, true},
    };
    for (Entry entry : {Entry::kRead, Entry::kWrite}) {
        for (const World& w : worlds) {
            for (TextForm form : {TextForm::kStatic, TextForm::kInBuffer}) {
                for (size_t length : {0, 1, 78, 79, 80, 81, 200}) {
                    const std::string text = TextOfLength(length);
                    const std::string what =
                        std::string(Name(entry)) + ", " + w.what + ", " +
                        (form == TextForm::kStatic ? "static" : "in the buffer") + ", " +
                        std::to_string(length) + " characters";
                    ErrorText described(w.err, text, form);
                    if (w.transfer_fails) {
                        FailNextCalls(Transfer(entry), w.err);
                    }
                    const Judged call = OneShot(entry, w.path);
                    ClearFailures();
                    EXPECT_EQ(call.verdict, "") << what;
                    EXPECT_EQ(call.result, -1) << what;
                    EXPECT_EQ(LoggedLines(call),
                              std::vector<std::string>{w.path + ": " + text.substr(0, 79) + "\n"})
                        << what;
                }
            }
        }
    }
    // A directory fails sysfs_read's read and sysfs_write's open for real.
    for (Entry entry : {Entry::kRead, Entry::kWrite}) {
        const std::string text = TextOfLength(100);
        ErrorText described(EISDIR, text, TextForm::kStatic);
        const Judged call = OneShot(entry, dir_.path());
        EXPECT_EQ(call.verdict, "") << Name(entry);
        EXPECT_EQ(LoggedLines(call),
                  std::vector<std::string>{dir_.path() + ": " + text.substr(0, 79) + "\n"})
            << Name(entry);
    }
}

TEST_F(Frame, RereadFileLogsTheErrorWholeInEitherForm) {
    // A missing path and a link to itself fail the open, a directory the read.
    const std::string missing = dir_.path() + "/missing";
    const std::string loop = dir_.path() + "/loop";
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0) << strerror(errno);
    const struct {
        std::string path;
        int err;
        LibcCall failing;
    } worlds[] = {{missing, ENOENT, LibcCall::kOpen},
                  {loop, ELOOP, LibcCall::kOpen},
                  {dir_.path(), EISDIR, LibcCall::kPread}};
    for (const auto& w : worlds) {
        for (TextForm form : {TextForm::kStatic, TextForm::kInBuffer}) {
            for (size_t length : {0, 78, 79, 80, 200}) {
                const std::string text = TextOfLength(length);
                ErrorText described(w.err, text, form);
                EXPECT_FALSE(Reread(w.path));
                EXPECT_EQ(record_.file_fd, -1);
                EXPECT_EQ(TakeLog(), std::vector<LogLine>{RereadFailure(w.failing, w.path, text)})
                    << w.path << ", " << length << " characters";
            }
        }
    }
}

// In a child whose stdin is closed, so that the next open gets descriptor 0.
TEST_F(Frame, DescriptorZeroIsADescriptor) {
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

        // A record that got descriptor 0 keeps polling through it.
        ASSERT_TRUE(Reread(file));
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
        EXPECT_FALSE(Reread(dir_.path()));
        EXPECT_EQ(record_.file_fd, -1);
        EXPECT_FALSE(zero_is_open()) << "descriptor 0 left open after a failed read";
        EXPECT_EQ(TakeLog(),
                  std::vector<LogLine>{ErrorLine(dir_.path() + " read: " + strerror(EISDIR))});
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

TEST_F(InterruptedCall, RereadFileRepeatsOpen) {
    // A FIFO's open waits for a writer, so a signal interrupts it for real; a
    // FIFO cannot be read at an offset, so the read that follows must fail.
    InterruptingSignal signal;
    std::thread writer([&] {
        signal.Interrupt(SYS_openat, 3);
        // Closed at once: a read that waited for data would see end of file.
        close(open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    });
    reread_data fifo_record = {fifo_.c_str(), -1};
    EXPECT_EQ(reread_file(&fifo_record), nullptr);
    writer.join();
    EXPECT_EQ(InterruptingSignal::hits(), 3);
    EXPECT_EQ(TakeLog(), std::vector<LogLine>{ErrorLine(fifo_ + " read: Illegal seek")});
}

// A system call's stand-in that plays back one result (and errno) per call
// and records the arguments each call received.
struct Playback {
    struct Result {
        ssize_t value;
        int err;
    };
    std::vector<Result> results;
    std::vector<int> args;
    ssize_t Call(int arg) {
        args.push_back(arg);
        if (args.size() > results.size()) {
            // Called again after its last result: a retry that does not stop.
            ADD_FAILURE() << "call " << args.size() << " of " << results.size();
            errno = 0;
            return 0;
        }
        const Result& r = results[args.size() - 1];
        errno = r.err;
        return r.value;
    }
};

TEST(RetryFallback, RepeatsTheCallOnlyWhileItFailsWithEintr) {
    struct Case {
        const char* what;
        std::vector<Playback::Result> results;
        ssize_t value;  // the macro's result: the last call's
        int err;        // errno after the last call
    } cases[] = {
        {"success at once", {{7, 0}}, 7, 0},
        {"zero is a result", {{0, 0}}, 0, 0},
        {"interrupted three times, then success",
         {{-1, EINTR}, {-1, EINTR}, {-1, EINTR}, {5, 0}},
         5,
         0},
        {"another error is final", {{-1, EACCES}}, -1, EACCES},
        {"a temporary error is final too", {{-1, EAGAIN}}, -1, EAGAIN},
        {"so is a busy device", {{-1, EBUSY}}, -1, EBUSY},
        {"and an I/O error", {{-1, EIO}}, -1, EIO},
        {"interrupted, then another error", {{-1, EINTR}, {-1, ENOENT}}, -1, ENOENT},
        {"only -1 is a failure, whatever errno says", {{-2, EINTR}}, -2, EINTR},
    };
    for (const Case& c : cases) {
        Playback call{c.results, {}};
        auto value = TEMP_FAILURE_RETRY(call.Call(42));
        int err = errno;
        // The result keeps the call's own type, so a count is not cut to int.
        static_assert(std::is_same_v<decltype(value), ssize_t>);
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_EQ(call.args, std::vector<int>(c.results.size(), 42)) << c.what;
    }
}

TEST(RetryFallback, CompletesAReadThatSignalsInterrupt) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    InterruptingSignal signal;
    std::thread writer([&] {
        signal.Interrupt(SYS_read, 3);
        EXPECT_EQ(write(fds[1], "42\n", 3), 3);
    });
    char buf[8] = {};
    ssize_t got = TEMP_FAILURE_RETRY(read(fds[0], buf, sizeof(buf)));
    writer.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(got, 3);
    EXPECT_STREQ(buf, "42\n");
    EXPECT_EQ(InterruptingSignal::hits(), 3);
}

}  // namespace
}  // namespace kelvaro_test
