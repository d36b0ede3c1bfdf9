/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The C library calls the library makes, as the test program's own
// definitions take them (libc_interpose.cpp), on every target: the host,
// under qemu-user and as the platform's test module. The fuzz targets take
// the calls of their copy of the library through the same definitions.
#ifndef KELVARO_TESTS_LIBC_INTERPOSE_H_
#define KELVARO_TESTS_LIBC_INTERPOSE_H_

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "../contract/call_event.h"

namespace kelvaro_test {

enum class LibcCall { kOpen, kRead, kWrite, kPread, kClose, kCount };

// Records every call this thread makes through the test program's
// definitions (open, read, write, pread, close, strerror, strerror_r, the
// log line and, where AllocationsCounted() or a copy of the library binds
// its allocator to them, malloc, calloc, realloc and free) from
// construction until Take, leaving out the calls the test program's own
// helpers make while they serve one (a log line's copy, say).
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

// While alive, this thread's recording keeps a run of interrupted calls (an
// open, read, write or pread that failed with EINTR) that are alike in every
// field as one event whose `times` counts them: a million interruptions in a
// row cost one event, not a million, and every one of them is still judged,
// as the statements judge the calls of a run alike. A close is never folded:
// it is made once, and a second one must show.
class InterruptedRunsFolded {
  public:
    InterruptedRunsFolded();
    ~InterruptedRunsFolded();
    InterruptedRunsFolded(const InterruptedRunsFolded&) = delete;
    InterruptedRunsFolded& operator=(const InterruptedRunsFolded&) = delete;

  private:
    bool was_;
};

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

// The two ways the GNU strerror_r hands back a text: a static text in place of
// the buffer, as glibc does for the errors it knows, or the text written into
// the buffer, cut to its size, as bionic does for every error.
enum class TextForm { kStatic, kInBuffer };

// What answers the library's calls. The definitions take each call, hand
// it to the answers in force for the thread, and record it with the answer
// they gave, so a test and a fuzz target see every call the same way
// whoever answered it. The answers themselves are the C library's, with
// the faults a test asked for (FailNextCalls, ErrorText,
// RefuseAllocationsAbove): a fuzz target's world overrides what it serves
// itself, its files and what its input decides call by call.
class Answers {
  public:
    virtual ~Answers() = default;
    // Each as the C library's: the result, errno set on a failure.
    virtual int Open(const char* path, int flags, mode_t mode);
    virtual ssize_t Read(int fd, void* buf, size_t count);
    virtual ssize_t Write(int fd, const void* buf, size_t count);
    virtual ssize_t Pread(int fd, void* buf, size_t count, off_t offset);
    virtual int Close(int fd);
    // The description of err, whole: what strerror hands back, and what
    // strerror_r writes into a buffer large enough.
    virtual std::string Description(int err);
    // The address strerror and the GNU strerror_r hand back for err.
    virtual const char* Strerror(int err);
    virtual const char* StrerrorR(int err, char* buf, size_t size);
    // Whether a request for `size` bytes of the allocator (kind kMalloc,
    // kCalloc or kRealloc) is refused, with ENOMEM.
    virtual bool Refuses(CallEvent::Kind kind, size_t size);
    // What getpagesize gives a copy of the library bound to the definitions.
    virtual int PageSize();
};

// While alive, `answers` answers the calls this thread makes through the
// definitions while a CallRecording takes them, the library's calls: not
// the program's own, nor the definitions' (NotRecorded).
class AnsweredBy {
  public:
    explicit AnsweredBy(Answers& answers);
    ~AnsweredBy();
    AnsweredBy(const AnsweredBy&) = delete;
    AnsweredBy& operator=(const AnsweredBy&) = delete;

  private:
    Answers* outer_;
};

// The answers AnsweredBy put in force for this thread, or the C library's.
Answers& AnswersInForce();

// For the definitions of the allocator's calls (allocator.cpp): whether
// this thread's answers refuse a request of the library's (false where no
// Answers is in force, or the request is not the library's).
bool RefusedByAnswers(CallEvent::Kind kind, size_t size);

// Lets the next `after` calls of `call` in this process through, then makes
// the `times` calls after them fail with errno `err`: an open, read, write or
// pread before it reaches the kernel, a close after it has released the
// descriptor, as Linux's close does whatever it reports. Some faults are out
// of a test's reach otherwise: an interrupted open of a regular file, an I/O
// error, a failing close, a failure late in a pass.
void FailNextCalls(LibcCall call, int err, long times = 1, int after = 0);

// After the failures FailNextCalls asked for, the next `times` calls of
// `call` fail with errno `err` too: an interrupted run, say, and then
// another error. FailNextCalls clears them.
void AndThenFail(LibcCall call, int err, long times = 1);

// Calls of `call` made in this process so far, the failed ones included,
// whoever answered them.
long Calls(LibcCall call);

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
