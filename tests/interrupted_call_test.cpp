/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A system call that a real signal interrupts, without SA_RESTART, is
// repeated until it completes, and the caller never sees EINTR: a FIFO's
// open waits for a writer, its read for data, its write for room.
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

#include "helpers/fixtures.h"
#include "helpers/interrupting_signal.h"
#include "kelvaro.h"

namespace kelvaro_test {
namespace {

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
    char buf[16] = {};
    int result = sysfs_read(fifo_.c_str(), buf, sizeof(buf) - 1);
    writer.join();
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(buf, "42\n");
    EXPECT_EQ(InterruptingSignal::hits(), 6);
    EXPECT_TRUE(TakeLog().empty()) << "an interruption is not a failure";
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
    EXPECT_EQ(sysfs_write(fifo_.c_str(), "7", 1), 1);
    reader.join();
    close(held);
    EXPECT_EQ(InterruptingSignal::hits(), 3);
    ASSERT_FALSE(drained.empty());
    EXPECT_EQ(drained.back(), '7') << "the byte was written once, after the data before it";
    EXPECT_EQ(drained.find('7'), drained.size() - 1);
    EXPECT_TRUE(TakeLog().empty()) << "an interruption is not a failure";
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

}  // namespace
}  // namespace kelvaro_test
