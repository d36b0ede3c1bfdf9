/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A real EINTR: a signal without SA_RESTART, sent while the thread under
// test sleeps in a given system call.
#ifndef KELVARO_TESTS_INTERRUPTING_SIGNAL_H_
#define KELVARO_TESTS_INTERRUPTING_SIGNAL_H_

#include <pthread.h>
#include <sys/types.h>

namespace kelvaro_test {

// Installs a SIGUSR1 handler without SA_RESTART while alive, so that a
// blocking call of the thread that made it sees a real EINTR.
class InterruptingSignal {
  public:
    InterruptingSignal();
    ~InterruptingSignal();
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;
    // From another thread: interrupts the thread `times` times while it sleeps
    // in system call nr, then waits until it sleeps there again.
    void Interrupt(long nr, int times) const;
    // Signals taken so far.
    static int hits();

  private:
    pid_t tid_;
    pthread_t thread_;
};

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_INTERRUPTING_SIGNAL_H_
