/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The frame's own retry macro, which C libraries without one (musl) build
// with: off with the C library's macro, so that the frame defines its own,
// tested here in place of the C library's, on every target. It is the only
// test that includes the frame's header, so that a change to the header
// compiles this file alone of the suite.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#include <type_traits>
#include <vector>

#include "contract/contract_numbers.h"
#include "helpers/interrupting_signal.h"

#undef TEMP_FAILURE_RETRY
#include "frame.h"

namespace kelvaro_test {
namespace {

// A system call's stand-in that plays back one result (and errno) per call,
// a run of alike results kept as one, and counts the calls and the arguments
// each received.
struct Playback {
    struct Result {
        ssize_t value;
        int err;
        long times = 1;  // calls in a row that get it
    };
    std::vector<Result> results;
    int expected_arg;
    size_t at = 0;
    long into_result = 0;  // calls that had results[at] so far
    long calls = 0;
    long other_args = 0;  // calls that received another argument than expected_arg
    ssize_t Call(int arg) {
        ++calls;
        other_args += arg != expected_arg ? 1 : 0;
        if (at < results.size() && into_result == results[at].times) {
            ++at;
            into_result = 0;
        }
        if (at == results.size()) {
            // Called again after its last result: a retry that does not stop.
            ADD_FAILURE() << "call " << calls << " after the last result";
            errno = 0;
            return 0;
        }
        ++into_result;
        errno = results[at].err;
        return results[at].value;
    }
    long Planned() const {
        long n = 0;
        for (const Result& r : results) {
            n += r.times;
        }
        return n;
    }
};

// `times` interruptions in a row, then `last`.
std::vector<Playback::Result> Interrupted(long times, Playback::Result last) {
    return {{-1, EINTR, times}, last};
}

TEST(RetryFallback, RepeatsTheCallOnlyWhileItFailsWithEintr) {
    const long far = kInterruptionsBeyondAnyCounter;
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
        {"another error is final", {{-1, EXDEV}}, -1, EXDEV},
        {"a temporary error is final too", {{-1, EAGAIN}}, -1, EAGAIN},
        {"so is a busy device", {{-1, EBUSY}}, -1, EBUSY},
        {"and an error of a link", {{-1, ENOLINK}}, -1, ENOLINK},
        {"interrupted, then another error", {{-1, EINTR}, {-1, EL2HLT}}, -1, EL2HLT},
        {"interrupted a long run of times, then success", Interrupted(kLongRun, {9, 0}), 9, 0},
        {"interrupted a long run of times, then another error",
         Interrupted(kLongRun, {-1, ENOLINK}), -1, ENOLINK},
        // Past any counter a retry could keep.
        {"interrupted beyond a million times, then success", Interrupted(far, {9, 0}), 9, 0},
        {"interrupted beyond a million times, then another error", Interrupted(far, {-1, EL3HLT}),
         -1, EL3HLT},
        {"only -1 is a failure, whatever errno says", {{-2, EINTR}}, -2, EINTR},
    };
    for (const Case& c : cases) {
        Playback call{c.results, 42};
        auto value = TEMP_FAILURE_RETRY(call.Call(42));
        int err = errno;
        // The result keeps the call's own type, so a count is not cut to int.
        static_assert(std::is_same_v<decltype(value), ssize_t>);
        EXPECT_EQ(value, c.value) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_EQ(call.calls, call.Planned()) << c.what << ": every result played, once";
        EXPECT_EQ(call.other_args, 0) << c.what << ": the same arguments each time";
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
