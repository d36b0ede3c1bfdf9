/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The C library calls the library makes, as the test program's own
// definitions take them (libc_interpose.cpp), on every target: the host,
// under qemu-user and as the platform's test module.
#ifndef KELVARO_TESTS_LIBC_INTERPOSE_H_
#define KELVARO_TESTS_LIBC_INTERPOSE_H_

#include <string>

namespace kelvaro_test {

enum class LibcCall { kOpen, kRead, kWrite, kPread, kClose, kCount };

// Lets the next `after` calls of `call` in this process through, then makes
// the `times` calls after them fail with errno `err`: an open, read, write or
// pread before it reaches the kernel, a close after it has released the
// descriptor, as Linux's close does whatever it reports. Some faults are out
// of a test's reach otherwise: an interrupted open of a regular file, an I/O
// error, a failing close, a failure late in a pass.
void FailNextCalls(LibcCall call, int err, int times = 1, int after = 0);

// Calls of `call` made in this process so far, the failed ones included.
long Calls(LibcCall call);

// While alive, strerror and strerror_r describe err as text, so that a test
// can meet a description longer than the C locale's, as a translation's.
class ErrorText {
  public:
    ErrorText(int err, const std::string& text);
    ~ErrorText();
    ErrorText(const ErrorText&) = delete;
    ErrorText& operator=(const ErrorText&) = delete;

  private:
    std::string text_;
};

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_LIBC_INTERPOSE_H_
