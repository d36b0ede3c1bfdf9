/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The host stand-in for liblog, as a program that links the library sees
// it: each message one line on stderr, and the calls' outcomes as they
// were.
#include <android/log.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "contract/contract_numbers.h"
#include "helpers/fixtures.h"
#include "helpers/interrupting_signal.h"
#include "helpers/run_probe.h"
#include "interposed/allocator.h"

namespace kelvaro_test {
namespace {

// The stand-in's own number, not the contract's: the bytes of a message it
// formats on its stack (hostlog/log.cpp); a longer one goes to the heap.
constexpr size_t kStandInStackMessage = 1024;
// Where the heap refuses room for a long message, the stand-in gathers the
// line from its parts, at most this many for one write, and pads a %s
// argument's width with blanks in parts of this many.
constexpr size_t kStandInParts = 64;
constexpr size_t kStandInBlankPart = 32;
// A width of blanks that, after the line's head (its priority, tag and
// colon, three parts), fills all but two of the parts of one write: a part
// that ends in a line feed then comes last in it, before one more part or
// the end of the message.
constexpr int kWidthFillingAWrite = static_cast<int>(1 + (kStandInParts - 5) * kStandInBlankPart);

TEST(HostLog, WritesEachMessageAsOneLineOnStderr) {
#ifndef KELVARO_LOG_STAND_IN
    GTEST_SKIP() << "the platform's liblog is linked, not the host stand-in this test is about";
#endif
    TempDir dir;
    const std::string file = dir.Write("attr", "42\n");
    // A missing path that makes the message `size` bytes long, its line
    // feed included; from PATH_MAX on, the kernel refuses it as too long.
    auto failure = [&](size_t size) {
        for (int err : {ENOENT, ENAMETOOLONG}) {
            const std::string tail = std::string(": ") + strerror(err) + "\n";
            const std::string path = LongPath(dir.path(), size - tail.size());
            if ((path.size() < PATH_MAX) == (err == ENOENT)) {
                return std::make_pair(path, "E libkelvaro: " + path + tail);
            }
        }
        return std::make_pair(std::string(), std::string());
    };
    struct Case {
        std::string args, out, err;
    };
    std::vector<Case> cases = {
        {"read /nonexistent/kelvaro 8", "-1 \n",
         "E libkelvaro: /nonexistent/kelvaro: No such file or directory\n"},
        {"write /nonexistent/kelvaro 1", "-1\n",
         "E libkelvaro: /nonexistent/kelvaro: No such file or directory\n"},
        {"parse abc", "0\n",
         "E libkelvaro: Error occured when parsing: abc Exiting parse function...\n"},
        // Line feeds inside a message are written as they are.
        {"parse 'cpu\n\nload\n'", "0\n",
         "E libkelvaro: Error occured when parsing: cpu\n\nload\n Exiting parse function...\n"},
        // Nothing on success.
        {"read " + file + " 8", "1 42\n\n", ""},
        {"write " + file + " 7", "1\n", ""},
        {"parse 'level 7'", "7\n", ""},
    };
    // Messages about the size of the stand-in's stack buffer, and far
    // longer, still come whole.
    for (size_t size :
         {kStandInStackMessage - 1, kStandInStackMessage, kStandInStackMessage + 1, kFarLength}) {
        const auto [path, line] = failure(size);
        cases.push_back({"read " + path + " 8", "-1 \n", line});
    }
    // The probe does not define __android_log_print, so the stand-in prints;
    // the probe prints each call's outcome on stdout.
    const std::string err_file = dir.path() + "/stderr";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 80));
        EXPECT_EQ(ShellOutput(ProbeCommand(c.args) + " 2>" + err_file), c.out);
        EXPECT_EQ(ReadWholeFile(err_file), c.err);
    }
}

// The stand-in itself, where libkelvaro.so loaded it: the test program's own
// __android_log_print takes the library's calls, so the stand-in's is looked
// up in the log library beside the library. Null where the platform's
// liblog is linked.
using LogPrint = int (*)(int prio, const char* tag, const char* fmt, ...);
LogPrint StandIn() {
#ifdef KELVARO_LOG_STAND_IN
    void* log = dlopen("liblog.so", RTLD_NOW | RTLD_NOLOAD);
    return log != nullptr ? reinterpret_cast<LogPrint>(dlsym(log, "__android_log_print")) : nullptr;
#else
    return nullptr;
#endif
}

// A message and the call of the stand-in that logs it.
struct Message {
    std::string name;
    std::function<int(LogPrint)> log;
    std::string text;  // the message as formatted
};

// The messages of the library's formats that the stand-in's stack buffer
// cannot hold, up to beyond any buffer, line feeds inside them, and one of
// other conversions, which the stand-in formats as liblog does.
std::vector<Message> LongMessages() {
    std::vector<Message> messages;
    for (size_t size :
         {kStandInStackMessage, kStandInStackMessage + 1, kFarLength, kBeyondAnyBuffer}) {
        const std::string path(size - 10, 'p');
        messages.push_back({"a one-shot line of " + std::to_string(size),
                            [path](LogPrint log) {
                                return log(ANDROID_LOG_ERROR, "libkelvaro", "%s: %s\n",
                                           path.c_str(), "I/O error");
                            },
                            path + ": I/O error\n"});
        std::string text;
        while (text.size() < size) {
            text += "line " + std::to_string(text.size()) + "\n";
        }
        messages.push_back({"a parse text of lines, " + std::to_string(size),
                            [text](LogPrint log) {
                                return log(
                                    ANDROID_LOG_ERROR, "libkelvaro",
                                    "Error occured when parsing: %s Exiting parse function...",
                                    text.c_str());
                            },
                            "Error occured when parsing: " + text + " Exiting parse function..."});
    }
    const std::string blanks(static_cast<size_t>(kWidthFillingAWrite) - 1, ' ');
    messages.push_back({"a line feed that ends a write's parts, then more",
                        [](LogPrint log) {
                            return log(ANDROID_LOG_ERROR, "libkelvaro", "%*s%s%s",
                                       kWidthFillingAWrite, "a", "z\n", "w");
                        },
                        blanks + "az\nw"});
    messages.push_back({"a line feed that ends a write's parts and the message",
                        [](LogPrint log) {
                            return log(ANDROID_LOG_ERROR, "libkelvaro", "%*s%s",
                                       kWidthFillingAWrite, "a", "z\n");
                        },
                        blanks + "az\n"});
    messages.push_back(
        {"a width far past a write's parts",
         [](LogPrint log) {
             return log(ANDROID_LOG_ERROR, "libkelvaro", "%*s|%-*s|", static_cast<int>(kFarLength),
                        "r", static_cast<int>(kFarLength), "l");
         },
         std::string(kFarLength - 1, ' ') + "r|l" + std::string(kFarLength - 1, ' ') + "|"});
    const std::string far(kFarLength, 'f');
    messages.push_back({"other conversions",
                        [far](LogPrint log) {
                            return log(ANDROID_LOG_ERROR, "libkelvaro",
                                       "%s|%d|%5s|%-4s|%.3s|%*d|%%|%zu|%c|%lld|%x|%*s|%.*s|%.s|\n",
                                       far.c_str(), -42, "ab", "cd", "efghij", 4, 7, size_t{12345},
                                       'z', -5LL, 255u, -4, "ab", -1, "cdef", "gone");
                        },
                        far + "|-42|   ab|cd  |efg|   7|%|12345|z|-5|ff|ab  |cdef||\n"});
    return messages;
}

// What one message's line looks like on stderr: one line feed at its end.
std::string LineOf(const std::string& text) {
    std::string line = "E libkelvaro: " + text;
    if (line.back() == '\n') {
        line.pop_back();
    }
    return line + "\n";
}

// How stderr meets the stand-in's write: a pipe of one page, full when the
// message comes, so that the write blocks at once and again whenever the
// pipe fills. Its reader, a thread of its own, interrupts the blocked write
// with a signal without SA_RESTART `interruptions` times before it takes a
// byte, then takes the filling; after that, up to `short_writes` times,
// once the write has put part of the line in the pipe and waits for room,
// it interrupts it (the write returns what it wrote so far) before taking
// what the pipe holds.
struct Stderr {
    int interruptions = 0;
    int short_writes = 0;
    size_t refuse_above = SIZE_MAX;  // allocations refused above this, while the message is written
};

// Runs message through the stand-in with stderr as `world` makes it, in a
// child; expects the one line, whole, the stand-in's count of it, and errno
// as it was.
void ExpectWholeLine(LogPrint log, const Message& message, const Stderr& world) {
    SCOPED_TRACE(message.name);
    const std::string line = LineOf(message.text);
    auto write_in_child = [&] {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0) << strerror(errno);
        const int page = getpagesize();
        const int capacity = fcntl(fds[1], F_SETPIPE_SZ, page);
        ASSERT_GT(capacity, 0) << strerror(errno);
        ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
        const std::string filling(static_cast<size_t>(capacity), 'x');
        size_t filled = 0;
        for (ssize_t n; (n = write(fds[1], filling.data(), filling.size())) > 0;) {
            filled += static_cast<size_t>(n);
        }
        ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
        ASSERT_EQ(dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
        // What the reader takes, with room made before any allocation is refused.
        std::vector<char> got(filled + line.size() + 2 * static_cast<size_t>(capacity));
        size_t used = 0;
        auto take = [&](size_t most) {
            ssize_t n = read(fds[0], got.data() + used, std::min(most, got.size() - used));
            used += n > 0 ? static_cast<size_t>(n) : 0;
            return n;
        };
        std::atomic<bool> done{false};
        InterruptingSignal signal;
        std::thread reader([&] {
            if (world.interruptions > 0) {
                signal.Interrupt(SYS_writev, world.interruptions);
            }
            while (used < filled && take(filled - used) > 0) {
            }
            // Once the write has put bytes in the pipe again but not all of
            // the line, it blocks for room: the signal ends it short.
            for (int i = 0; i < world.short_writes; ++i) {
                int queued = 0;
                while (!done && (ioctl(fds[0], FIONREAD, &queued) != 0 || queued == 0)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (done || used - filled + static_cast<size_t>(queued) >= line.size()) {
                    break;
                }
                signal.Interrupt(SYS_writev, 1);
                take(static_cast<size_t>(capacity));
            }
            while (take(got.size() - used) > 0) {
            }
        });
        errno = EDOM;
        RefuseAllocationsAbove(world.refuse_above);
        const int result = message.log(log);
        const int err = errno;
        RefuseAllocationsAbove(SIZE_MAX);
        done = true;
        close(STDERR_FILENO);
        close(fds[1]);
        reader.join();
        close(fds[0]);
        ASSERT_GE(used, filled);
        const std::string written(got.data() + filled, used - filled);
        EXPECT_TRUE(written == line)
            << written.size() << " bytes written of a line of " << line.size()
            << ", first difference at "
            << std::mismatch(written.begin(), written.end(), line.begin(), line.end()).first -
                   written.begin();
        EXPECT_EQ(result, static_cast<int>(line.size()));
        EXPECT_EQ(err, EDOM);
    };
    EXPECT_TRUE(InChild(write_in_child)) << "the child's failures are above";
}

// A write that a signal interrupts is made again, and one that wrote part of
// the line goes on with the rest, so a reader that is slow or interrupted
// still gets every line whole.
TEST(HostLog, InterruptedAndShortWritesLeaveTheLineWhole) {
    const LogPrint log = StandIn();
    if (log == nullptr) {
        GTEST_SKIP() << "the platform's liblog is linked, not the host stand-in this test is about";
    }
    std::vector<Message> messages = {
        {"a short line with line feeds inside",
         [](LogPrint log) {
             return log(ANDROID_LOG_ERROR, "libkelvaro",
                        "Error occured when parsing: %s Exiting parse function...", "a\n\nb\n");
         },
         "Error occured when parsing: a\n\nb\n Exiting parse function..."},
    };
    for (Message& message : LongMessages()) {
        messages.push_back(std::move(message));
    }
    for (const Message& message : messages) {
        ExpectWholeLine(log, message, {});
        ExpectWholeLine(log, message, {3, 3});
    }
}

// A message that the stand-in's stack buffer cannot hold is written whole
// when the heap refuses room for it.
TEST(HostLog, LongMessagesAreWrittenWholeWithoutTheHeap) {
    const LogPrint log = StandIn();
    if (log == nullptr) {
        GTEST_SKIP() << "the platform's liblog is linked, not the host stand-in this test is about";
    }
    if (!AllocationsCounted()) {
        GTEST_SKIP()
            << "the allocator's calls are the sanitizer's and never reach the test program";
    }
    for (const Message& message : LongMessages()) {
        // The reader's own allocations, the size of a page or two, still pass.
        const size_t most = message.text.size();
        ExpectWholeLine(log, message, {0, 0, most});
        if (most > 4 * kFarLength) {
            ExpectWholeLine(log, message, {3, 3, most});
        }
    }
}

// The log line comes between a failed open and reread_file's return, whose
// errno is the open's: a log that cannot write must leave errno alone.
TEST(HostLog, FailureToWriteLeavesErrnoAlone) {
    const std::string probe = ProbeCommand("open-errno /nonexistent/kelvaro");
    const std::string expected = "null -1 No such file or directory\n";
    EXPECT_EQ(ShellOutput(probe + " 2>/dev/null"), expected);
    EXPECT_EQ(ShellOutput(probe + " 2>/dev/full"), expected) << "stderr full";
    EXPECT_EQ(ShellOutput(probe + " 2>&-"), expected) << "stderr closed";
}

}  // namespace
}  // namespace kelvaro_test
