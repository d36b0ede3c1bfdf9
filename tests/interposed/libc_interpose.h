/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The C library calls the library makes, as the test program's own
// definitions take them (libc_interpose.cpp), on every target: the host,
// under qemu-user and as the platform's test module.
#ifndef KELVARO_TESTS_LIBC_INTERPOSE_H_
#define KELVARO_TESTS_LIBC_INTERPOSE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "../contract/call_event.h"

namespace kelvaro_test {

enum class LibcCall { kOpen, kRead, kWrite, kPread, kClose, kCount };

// Records every call this thread makes through the test program's
// definitions (open, read, write, pread, close, strerror, strerror_r, the
// log line and, where AllocationsCounted(), malloc, calloc and realloc)
// from construction until Take, leaving out the calls the test program's
// own helpers make while they serve one (a log line's copy, say).
class CallRecording {
  public:
    // Keeps at most kept_bytes of each transfer's bytes, so that a pass of a
    // file of a gibibyte is recorded without a copy of it.
    explicit CallRecording(size_t kept_bytes = SIZE_MAX);
    ~CallRecording();
    CallRecording(const CallRecording&) = delete;
    CallRecording& operator=(const CallRecording&) = delete;
    // The calls recorded so far, in order; recording goes on, afresh.
    std::vector<CallEvent> Take();

  private:
    std::vector<CallEvent> events_;
    std::vector<CallEvent>* outer_;
    size_t outer_kept_;
};

// For the test program's own definitions: keeps one call they took, when a
// recording is on for this thread and no other call is being kept.
void Record(const CallEvent& event);

// While alive, calls this thread makes are not recorded: for the test
// program's definitions, whose own work (a copy, a lookup) is not the
// library's.
class NotRecorded {
  public:
    NotRecorded();
    ~NotRecorded();
    NotRecorded(const NotRecorded&) = delete;
    NotRecorded& operator=(const NotRecorded&) = delete;

  private:
    bool was_;
};

// Lets the next `after` calls of `call` in this process through, then makes
// the `times` calls after them fail with errno `err`: an open, read, write or
// pread before it reaches the kernel, a close after it has released the
// descriptor, as Linux's close does whatever it reports. Some faults are out
// of a test's reach otherwise: an interrupted open of a regular file, an I/O
// error, a failing close, a failure late in a pass.
void FailNextCalls(LibcCall call, int err, int times = 1, int after = 0);

// Calls of `call` made in this process so far, the failed ones included.
long Calls(LibcCall call);

// The two ways the GNU strerror_r hands back a text: a static text in place of
// the buffer, as glibc does for the errors it knows, or the text written into
// the buffer, cut to its size, as bionic does for every error.
enum class TextForm { kStatic, kInBuffer };

// While alive, strerror and strerror_r describe err as text, in strerror_r's
// given form, so that a test can meet a description of any length, as a
// translation's may be, in either form.
class ErrorText {
  public:
    ErrorText(int err, const std::string& text, TextForm form = TextForm::kInBuffer);
    ~ErrorText();
    ErrorText(const ErrorText&) = delete;
    ErrorText& operator=(const ErrorText&) = delete;

  private:
    std::string text_;
};

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_LIBC_INTERPOSE_H_
