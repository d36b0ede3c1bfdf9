/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The test program's own definitions of the calls the library makes into the
// C library. A program's definition comes first for every library it loads,
// so these take the library's calls: its system calls and the system's
// descriptions of errors. Each is handed to the answers in force (the C
// library, with the faults a test asked for, or a fuzz target's world),
// counted, and recorded with its answer. Its log lines are taken in
// log_capture.cpp, its allocations in allocator.cpp, which the probe
// shares.
//
// A fortified <unistd.h> declares read, write and pread as inline wrappers of
// its own, which the definitions below would redefine, so this file alone
// goes without. The definitions take their symbol names from the C library's
// own declarations: where a 32-bit build has a 64-bit off_t, open and pread
// are open64 and pread64 there, as in the library.
#undef _FORTIFY_SOURCE

#include "libc_interpose.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "interposed.h"

namespace {

using kelvaro_test::Answers;
using kelvaro_test::CallEvent;
using kelvaro_test::LibcCall;

// Per call: how many of the next calls go through first, how many fail
// after those, with which errno, and how many calls were made.
struct Fault {
    std::atomic<int> through{0};
    std::atomic<long> left{0};
    std::atomic<int> err{0};
    std::atomic<long> then_left{0};
    std::atomic<int> then_err{0};
    std::atomic<long> calls{0};
};
Fault faults[static_cast<int>(LibcCall::kCount)];

// Tells whether the call is to fail as a test asked, setting errno if so.
bool FailsNow(LibcCall call) {
    Fault& f = faults[static_cast<int>(call)];
    for (int through = f.through.load(); through > 0;) {
        if (f.through.compare_exchange_weak(through, through - 1)) {
            return false;
        }
    }
    for (long left = f.left.load(); left > 0;) {
        if (f.left.compare_exchange_weak(left, left - 1)) {
            errno = f.err.load();
            return true;
        }
    }
    for (long left = f.then_left.load(); left > 0;) {
        if (f.then_left.compare_exchange_weak(left, left - 1)) {
            errno = f.then_err.load();
            return true;
        }
    }
    return false;
}

// Where a recording of this thread keeps its calls, whether one is being
// kept, and who answers: plain thread-locals, which the allocator's
// definitions may touch.
thread_local std::vector<CallEvent>* recording = nullptr;
thread_local bool not_recorded = false;
thread_local size_t kept_bytes = SIZE_MAX;
thread_local Answers* answers = nullptr;
thread_local bool runs_folded = false;

bool Recording() {
    return recording != nullptr && !not_recorded;
}

template <typename Fn>
Fn Real(const char* name) {
    // The lookup's own allocations are the C library's, not the library's.
    kelvaro_test::NotRecorded quiet;
    void* fn = dlsym(RTLD_NEXT, name);
    if (fn == nullptr) {
        fprintf(stderr, "interpose: no %s in the C library\n", name);
        abort();
    }
    return reinterpret_cast<Fn>(fn);
}

constexpr bool kOffsetIs64Bit = sizeof(off_t) > sizeof(long);
#if defined(__GLIBC__) && !defined(__LP64__) && defined(_FILE_OFFSET_BITS) && \
    _FILE_OFFSET_BITS == 64
constexpr const char* kOpenName = "open64";
#else
constexpr const char* kOpenName = "open";
#endif

// Who answers a call now: the answers in force while a recording takes the
// library's calls, else the C library.
Answers& TheCLibrary() {
    static Answers the_c_library;
    return the_c_library;
}

Answers& ForThisCall() {
    return Recording() ? kelvaro_test::AnswersInForce() : TheCLibrary();
}

// The answer to one call, counted, whose answers' own work is not the
// library's.
template <typename Ask>
auto Answered(LibcCall call, Ask ask) {
    ++faults[static_cast<int>(call)].calls;
    Answers& answering = ForThisCall();
    kelvaro_test::NotRecorded quiet;
    return ask(answering);
}

// Records a call the library made, when this thread records: of `kind`,
// on buf and count, with what `fill` adds, outside the recording, from errno
// as the call left it, which is kept.
template <typename Fill>
void Recorded(CallEvent::Kind kind, const void* buf, size_t count, Fill fill) {
    const int err = errno;
    if (Recording()) {
        CallEvent e;
        e.kind = kind;
        e.buf = buf;
        e.count = count;
        {
            kelvaro_test::NotRecorded quiet;
            fill(e, err);
        }
        kelvaro_test::Record(e);
    }
    errno = err;
}

// Whether the call, an interrupted open, read, write or pread alike in every
// field with the last one recorded, is counted in that one's run, where
// InterruptedRunsFolded is in force: compared in place, without building an
// event, so that a run of a million costs no more than the calls. A close is
// never folded: a second one must show.
bool FoldedIntoLast(CallEvent::Kind kind, int fd, const void* buf, size_t count, long long result,
                    size_t kept, long long offset, const char* path, int flags) {
    if (!runs_folded || !Recording() || kind == CallEvent::kClose || result != -1 ||
        errno != EINTR || recording->empty()) {
        return false;
    }
    CallEvent& last = recording->back();
    const bool alike =
        last.kind == kind && last.fd == fd && last.buf == buf && last.count == count &&
        last.offset == offset && last.flags == flags && last.result == result &&
        last.err == EINTR && last.element == 0 && last.returned == nullptr &&
        (path == nullptr ? last.path.empty() : last.path == path) &&
        (buf == nullptr ? last.data.empty()
                        : last.data.size() == kept && memcmp(last.data.data(), buf, kept) == 0);
    if (alike) {
        ++last.times;
    }
    return alike;
}

// Records a system call with its result and, when it failed, its errno;
// for a transfer, the bytes delivered (a read) or offered (a write).
void RecordCall(CallEvent::Kind kind, int fd, const void* buf, size_t count, long long result,
                size_t moved = 0, long long offset = 0, const char* path = nullptr, int flags = 0) {
    const size_t kept = moved < kept_bytes ? moved : kept_bytes;
    if (FoldedIntoLast(kind, fd, buf, count, result, kept, offset, path, flags)) {
        return;
    }
    Recorded(kind, buf, count, [&](CallEvent& e, int err) {
        e.fd = fd;
        e.offset = offset;
        e.flags = flags;
        if (path != nullptr) {
            e.path = path;
        }
        e.result = result;
        e.err = result < 0 ? err : 0;
        if (buf != nullptr) {
            e.data.assign(static_cast<const char*>(buf), kept);
        }
    });
}

int DoOpen(const char* path, int flags, mode_t mode) {
    const int fd = Answered(LibcCall::kOpen, [&](Answers& a) { return a.Open(path, flags, mode); });
    RecordCall(CallEvent::kOpen, -1, nullptr, 0, fd, 0, 0, path, flags);
    return fd;
}

// The bytes a transfer's event keeps: those delivered by a read, those
// offered to a write.
size_t Delivered(ssize_t result) {
    return result > 0 ? static_cast<size_t>(result) : 0;
}

ssize_t DoRead(int fd, void* buf, size_t count) {
    const ssize_t got =
        Answered(LibcCall::kRead, [&](Answers& a) { return a.Read(fd, buf, count); });
    RecordCall(CallEvent::kRead, fd, buf, count, got, Delivered(got));
    return got;
}

ssize_t DoWrite(int fd, const void* buf, size_t count) {
    const ssize_t put =
        Answered(LibcCall::kWrite, [&](Answers& a) { return a.Write(fd, buf, count); });
    RecordCall(CallEvent::kWrite, fd, buf, count, put, count);
    return put;
}

ssize_t DoPread(int fd, void* buf, size_t count, off_t offset) {
    const ssize_t got =
        Answered(LibcCall::kPread, [&](Answers& a) { return a.Pread(fd, buf, count, offset); });
    RecordCall(CallEvent::kPread, fd, buf, count, got, Delivered(got), offset);
    return got;
}

// Where the C library's fortified headers turn a call into its checking
// form, as bionic's do, that is the call the library imports; it checks the
// count as the C library's own does.
void CheckFits(size_t count, size_t buf_size) {
    if (count > buf_size) {
        abort();
    }
}

// The error whose description a test has replaced, the text, and the form
// strerror_r gives it in.
std::atomic<int> long_text_err{0};
std::atomic<const char*> long_text{nullptr};
std::atomic<kelvaro_test::TextForm> long_text_form{kelvaro_test::TextForm::kInBuffer};

const char* OverriddenText(int err) {
    return err == long_text_err.load() ? long_text.load() : nullptr;
}

// Records a description handed back: the error asked for, the buffer and its
// size (strerror_r), and the text at the address returned.
void RecordText(CallEvent::Kind kind, int err, char* buf, size_t size, const char* text) {
    Recorded(kind, buf, size, [&](CallEvent& e, int) {
        e.err = err;
        e.returned = text;
        e.data = text;
    });
}

}  // namespace

KELVARO_INTERPOSED int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return DoOpen(path, flags, mode);
}

KELVARO_INTERPOSED int __open_2(const char* path, int flags) {
    return DoOpen(path, flags, 0);
}

KELVARO_INTERPOSED ssize_t read(int fd, void* buf, size_t count) {
    return DoRead(fd, buf, count);
}

KELVARO_INTERPOSED ssize_t __read_chk(int fd, void* buf, size_t count, size_t buf_size) {
    CheckFits(count, buf_size);
    return DoRead(fd, buf, count);
}

KELVARO_INTERPOSED ssize_t write(int fd, const void* buf, size_t count) {
    return DoWrite(fd, buf, count);
}

KELVARO_INTERPOSED ssize_t __write_chk(int fd, const void* buf, size_t count, size_t buf_size) {
    CheckFits(count, buf_size);
    return DoWrite(fd, buf, count);
}

KELVARO_INTERPOSED ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    return DoPread(fd, buf, count, offset);
}

KELVARO_INTERPOSED ssize_t __pread_chk(int fd, void* buf, size_t count, off_t offset,
                                       size_t buf_size) {
    CheckFits(count, buf_size);
    return DoPread(fd, buf, count, offset);
}

KELVARO_INTERPOSED int close(int fd) {
    const int result = Answered(LibcCall::kClose, [&](Answers& a) { return a.Close(fd); });
    RecordCall(CallEvent::kClose, fd, nullptr, 0, result);
    return result;
}

// The GNU form, which glibc and bionic give C++ code.
KELVARO_INTERPOSED char* strerror_r(int err, char* buf, size_t size) __THROW {
    const int saved = errno;
    Answers& answering = ForThisCall();
    const char* given = nullptr;
    {
        kelvaro_test::NotRecorded quiet;
        given = answering.StrerrorR(err, buf, size);
    }
    errno = saved;
    RecordText(CallEvent::kStrerrorR, err, buf, size, given);
    return const_cast<char*>(given);
}

KELVARO_INTERPOSED char* strerror(int err) __THROW {
    const int saved = errno;
    Answers& answering = ForThisCall();
    const char* given = nullptr;
    {
        kelvaro_test::NotRecorded quiet;
        given = answering.Strerror(err);
    }
    errno = saved;
    RecordText(CallEvent::kStrerror, err, nullptr, 0, given);
    return const_cast<char*>(given);
}

namespace kelvaro_test {

int Answers::Open(const char* path, int flags, mode_t mode) {
    static auto real = Real<int (*)(const char*, int, ...)>(kOpenName);
    return FailsNow(LibcCall::kOpen) ? -1 : real(path, flags, mode);
}

ssize_t Answers::Read(int fd, void* buf, size_t count) {
    static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
    return FailsNow(LibcCall::kRead) ? -1 : real(fd, buf, count);
}

ssize_t Answers::Write(int fd, const void* buf, size_t count) {
    static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
    return FailsNow(LibcCall::kWrite) ? -1 : real(fd, buf, count);
}

ssize_t Answers::Pread(int fd, void* buf, size_t count, off_t offset) {
    static auto real =
        Real<ssize_t (*)(int, void*, size_t, off_t)>(kOffsetIs64Bit ? "pread64" : "pread");
    return FailsNow(LibcCall::kPread) ? -1 : real(fd, buf, count, offset);
}

// A failing close still releases the descriptor, as Linux's does.
int Answers::Close(int fd) {
    static auto real = Real<int (*)(int)>("close");
    const int result = real(fd);
    return FailsNow(LibcCall::kClose) ? -1 : result;
}

std::string Answers::Description(int err) {
    return Strerror(err);
}

const char* Answers::Strerror(int err) {
    static auto real = Real<char* (*)(int)>("strerror");
    const char* text = OverriddenText(err);
    return text != nullptr ? text : real(err);
}

const char* Answers::StrerrorR(int err, char* buf, size_t size) {
#ifdef __GLIBC__
    static auto real = Real<char* (*)(int, char*, size_t)>("strerror_r");
#else
    static auto real = Real<char* (*)(int, char*, size_t)>("__gnu_strerror_r");
#endif
    const char* text = OverriddenText(err);
    if (text == nullptr) {
        return real(err, buf, size);
    }
    if (long_text_form.load() == TextForm::kStatic) {
        return text;
    }
    snprintf(buf, size, "%s", text);
    return buf;
}

bool Answers::Refuses(CallEvent::Kind, size_t) {
    return false;
}

int Answers::PageSize() {
    return getpagesize();
}

AnsweredBy::AnsweredBy(Answers& in_force) : outer_(answers) {
    answers = &in_force;
}

AnsweredBy::~AnsweredBy() {
    answers = outer_;
}

Answers& AnswersInForce() {
    return answers != nullptr ? *answers : TheCLibrary();
}

bool RefusedByAnswers(CallEvent::Kind kind, size_t size) {
    if (answers == nullptr || !Recording()) {
        return false;
    }
    NotRecorded quiet;
    return answers->Refuses(kind, size);
}

void FailNextCalls(LibcCall call, int err, long times, int after) {
    Fault& f = faults[static_cast<int>(call)];
    f.left = 0;
    f.then_left = 0;
    f.err = err;
    f.through = after;
    f.left = times;
}

void AndThenFail(LibcCall call, int err, long times) {
    Fault& f = faults[static_cast<int>(call)];
    f.then_err = err;
    f.then_left = times;
}

long Calls(LibcCall call) {
    return faults[static_cast<int>(call)].calls.load();
}

CallRecording::CallRecording(size_t kept) : outer_(recording), outer_kept_(kept_bytes) {
    recording = &events_;
    kept_bytes = kept;
}

CallRecording::~CallRecording() {
    recording = outer_;
    kept_bytes = outer_kept_;
}

std::vector<CallEvent> CallRecording::Take() {
    std::vector<CallEvent> taken;
    NotRecorded quiet;
    taken.swap(events_);
    return taken;
}

void Record(const CallEvent& event) {
    if (!Recording()) {
        return;
    }
    NotRecorded quiet;
    recording->push_back(event);
}

InterruptedRunsFolded::InterruptedRunsFolded() : was_(runs_folded) {
    runs_folded = true;
}

InterruptedRunsFolded::~InterruptedRunsFolded() {
    runs_folded = was_;
}

NotRecorded::NotRecorded() : was_(not_recorded) {
    not_recorded = true;
}

NotRecorded::~NotRecorded() {
    not_recorded = was_;
}

ErrorText::ErrorText(int err, const std::string& text, TextForm form) : text_(text) {
    long_text = text_.c_str();
    long_text_form = form;
    long_text_err = err;
}

ErrorText::~ErrorText() {
    long_text_err = 0;
    long_text = nullptr;
    long_text_form = TextForm::kInBuffer;
}

}  // namespace kelvaro_test
