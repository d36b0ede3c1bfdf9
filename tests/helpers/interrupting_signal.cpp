/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "interrupting_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fixtures.h"

namespace kelvaro_test {
namespace {

std::atomic<int> signal_hits{0};
struct sigaction previous_action;

void CountSignal(int /*signo*/) {
    ++signal_hits;
}

// Under qemu-user the kernel sees the emulator's calls, made with the host's
// numbers: the build takes them from the host's headers, in the order
// openat, read, write, pread64, writev.
#ifdef KELVARO_HOST_SYSCALLS
long HostCallNumber(long nr) {
    const long host[] = {KELVARO_HOST_SYSCALLS};
    const long guest[] = {SYS_openat, SYS_read, SYS_write, SYS_pread64, SYS_writev};
    for (size_t i = 0; i < sizeof(guest) / sizeof(guest[0]); ++i) {
        if (guest[i] == nr) {
            return host[i];
        }
    }
    ADD_FAILURE() << "no host number for system call " << nr;
    return -1;
}
#endif

// Waits until thread tid sleeps in the system call nr, as the kernel sees
// it; false, after a failure, when it never does.
bool WaitUntilBlockedIn(pid_t tid, long nr) {
#ifdef KELVARO_HOST_SYSCALLS
    nr = HostCallNumber(nr);
#endif
    std::string task = "/proc/self/task/" + std::to_string(tid);
    for (int tries = 0; tries < 3000; ++tries) {
        std::string stat = ReadWholeFile(task + "/stat");
        size_t paren = stat.rfind(')');
        bool sleeping = paren != std::string::npos && stat.compare(paren + 2, 1, "S") == 0;
        if (sleeping && strtol(ReadWholeFile(task + "/syscall").c_str(), nullptr, 10) == nr) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "thread " << tid << " never blocked in system call " << nr;
    return false;
}

}  // namespace

InterruptingSignal::InterruptingSignal()
    : tid_(static_cast<pid_t>(syscall(SYS_gettid))), thread_(pthread_self()) {
    signal_hits = 0;
    struct sigaction action = {};
    action.sa_handler = CountSignal;
    action.sa_flags = 0;  // no SA_RESTART: the interrupted call returns EINTR
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous_action);
}

InterruptingSignal::~InterruptingSignal() {
    sigaction(SIGUSR1, &previous_action, nullptr);
}

// A thread that gave up on the call is not waited for again.
void InterruptingSignal::Interrupt(long nr, int times) const {
    for (int i = 0; i < times; ++i) {
        if (!WaitUntilBlockedIn(tid_, nr)) {
            return;
        }
        const int before = signal_hits.load();
        pthread_kill(thread_, SIGUSR1);
        for (int tries = 0; signal_hits.load() == before; ++tries) {
            if (tries == 10000) {
                ADD_FAILURE() << "the signal was never taken";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    WaitUntilBlockedIn(tid_, nr);
}

int InterruptingSignal::hits() {
    return signal_hits.load();
}

}  // namespace kelvaro_test
