/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Fuzzes reread_file against the statement of its contract
// (tests/contract/reread_contract.h), the one the test program judges its
// calls by.
//
// Each input is a script over two records and two files: poll a record,
// change a file's content, close a record as its caller would, or put into
// it a value the caller may leave there. Every call the library makes into
// the C library (open, read, pread, close, calloc, malloc, realloc, strerror,
// strerror_r, getpagesize) comes here, to fakes that serve the files and, as
// the script says call by call, interrupt the call, fail it, read short,
// refuse the allocation or describe the error at another length. Each poll's
// calls, result, errno, record and buffer are then judged by the statement.
//
// The shared buffer outlives a call, so every input loads a fresh copy of
// the library (built uninstrumented, its calls bound here by the linker's
// --wrap) and unloads it at the end: a crash reproduces from its input
// alone.
//
// What each byte of the script decides, in the order it is read (past the
// script's end every byte reads 0xff, so every call goes through):
//
//   read at                   its byte b                 decides
//   the start                 b % 4                      the page size: kPages[b % 4]
//   each file, then each      shape, detail              its size: near an edge of the
//     change of content                                  buffer unless shape < kSmallBelow
//   each step                 b & 1                      the record (and its file)
//                             (b >> 1) % 8               the step (Step)
//                             b >> 4                     the value a kPutValue step puts
//   each open and pread       b < kInterruptedBelow      interrupted (EINTR)
//                             b < kFailedBelow           fails with kErrors[b % 8]
//   each pread that reads     b < kShortBelow            reads only 1 + b % (n - 1) of
//     n > 1 bytes                                        its n bytes
//   the buffer's calloc       b < kCallocRefusedBelow    refused (ENOMEM)
//   each realloc              b < kReallocRefusedBelow   refused (ENOMEM)
//   each strerror             b < kOtherTextBelow        the text cut or padded to
//                                                        kTextLengths[b % 5] characters
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "contract/reread_contract.h"
#include "kelvaro.h"

#ifndef KELVARO_REREAD_COPY
#define KELVARO_REREAD_COPY "libkelvaro_reread_copy.so"
#endif

#define KELVARO_FAKE extern "C" __attribute__((visibility("default")))

namespace {

using kelvaro_test::CallEvent;

constexpr int kPages[] = {8, 16, 64, 4096};
constexpr uint8_t kSmallBelow = 0x40;
constexpr uint8_t kInterruptedBelow = 0x20;
constexpr uint8_t kFailedBelow = 0x30;
constexpr int kErrors[] = {EIO, EAGAIN, EBADF, ENOENT, EACCES, EISDIR, ENODEV, EBUSY};
constexpr uint8_t kShortBelow = 0x40;
constexpr uint8_t kCallocRefusedBelow = 0x10;
constexpr uint8_t kReallocRefusedBelow = 0x20;
constexpr uint8_t kOtherTextBelow = 0x40;
// The lengths of a description as a translation may have it: none, and
// about the 79 characters the one-shot calls cut at.
constexpr size_t kTextLengths[] = {0, 78, 79, 80, 200};

// What a step does with its record, (b >> 1) % 8 of its byte.
enum Step {
    kChangeContent = 0,  // the kernel regenerates the record's file
    kCallerCloses = 1,   // the caller stops polling: closes, sets -1
    kPutValue = 2,       // a closed record gets another value (PutValue)
    kLeaveStale = 3,     // the caller closes the descriptor but keeps its value
    // 4 to 7: poll the record
};

// The values a caller may leave in a closed record, every one of which the
// contract takes for an open descriptor: never opened, descriptor 0 (a
// zero-filled record), and negatives other than -1.
int PutValue(uint8_t b) {
    switch ((b >> 4) % 4) {
        case 0:
            return 40 + b % 8;
        case 1:
            return 0;
        case 2:
            return -2 - b % 3;
        default:
            return INT_MIN;
    }
}

// The script, read a byte at a time.
struct Script {
    const uint8_t* data = nullptr;
    size_t left = 0;
    uint8_t Next() {
        if (left == 0) {
            return 0xff;
        }
        --left;
        return *data++;
    }
};

struct File {
    std::string path;
    std::string content;
};

// Everything an input changes, made anew for each.
struct State {
    Script script;
    int page = 0;
    File files[2] = {{"/fuzz/a", ""}, {"/fuzz/b", ""}};
    std::vector<int> open_fds;      // fake descriptor -> index of its file, or -1
    std::vector<CallEvent> events;  // the calls of the poll under way
    std::string text;               // the last description handed out
    void* block = nullptr;          // the library's buffer, freed after the input
};
State state;

[[noreturn]] void Fault(const std::string& what) {
    fprintf(stderr, "reread_fuzz: %s\n", what.c_str());
    abort();
}

// Keeps what the library did; a poll that goes on past any pass the
// script's files can need never ends.
void Record(CallEvent e) {
    if (state.events.size() > 100000) {
        Fault("a poll that never ends");
    }
    state.events.push_back(std::move(e));
}

// The fate of an open or a pread: 0 goes through, else its errno.
int Fate() {
    const uint8_t b = state.script.Next();
    if (b < kInterruptedBelow) {
        return EINTR;
    }
    if (b < kFailedBelow) {
        return kErrors[b % 8];
    }
    return 0;
}

// The file a fake descriptor serves, or -1 when it is not open.
int FileOf(int fd) {
    return fd >= 0 && static_cast<size_t>(fd) < state.open_fds.size() ? state.open_fds[fd] : -1;
}

// Records an allocation the library asked for; the script refuses it (errno
// ENOMEM) when its byte is below `below`. Returns the block, or null.
void* Allocate(CallEvent e, uint8_t below, void* (*grant)(const CallEvent&)) {
    if (state.script.Next() < below) {
        e.err = ENOMEM;
        Record(e);
        errno = ENOMEM;
        return nullptr;
    }
    e.returned = grant(e);
    Record(e);
    return const_cast<void*>(e.returned);
}

// A failed system call's event, recorded, with errno set.
long Failed(CallEvent e, int err) {
    e.result = -1;
    e.err = err;
    Record(std::move(e));
    errno = err;
    return -1;
}

}  // namespace

KELVARO_FAKE int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    CallEvent e;
    e.kind = CallEvent::kLog;
    e.flags = prio;
    e.path = tag;
    e.data = text;
    Record(std::move(e));
    return 1;
}

KELVARO_FAKE int __wrap_getpagesize() {
    return state.page;
}

KELVARO_FAKE void* __wrap_calloc(size_t count, size_t size) {
    CallEvent e;
    e.kind = CallEvent::kCalloc;
    e.count = count * size;
    e.element = size;
    return Allocate(e, kCallocRefusedBelow, [](const CallEvent& asked) {
        free(state.block);  // a second buffer, which the statement refuses
        return state.block = calloc(asked.count, 1);
    });
}

KELVARO_FAKE void* __wrap_malloc(size_t size) {
    CallEvent e;
    e.kind = CallEvent::kMalloc;
    e.count = size;
    e.returned = nullptr;
    Record(e);
    errno = ENOMEM;
    return nullptr;
}

KELVARO_FAKE void* __wrap_realloc(void* old, size_t size) {
    if (old != state.block) {
        Fault("realloc of a block that is not the buffer");
    }
    CallEvent e;
    e.kind = CallEvent::kRealloc;
    e.buf = old;
    e.count = size;
    return Allocate(e, kReallocRefusedBelow, [](const CallEvent& asked) {
        void* bigger = realloc(state.block, asked.count);
        if (bigger != nullptr) {
            state.block = bigger;
        }
        return bigger;
    });
}

KELVARO_FAKE void __wrap_free(void* /*block*/) {
    Fault("the library freed memory: its buffer is never freed");
}

KELVARO_FAKE int __wrap_open(const char* path, int flags, ...) {
    CallEvent e;
    e.kind = CallEvent::kOpen;
    e.path = path;
    e.flags = flags;
    const int fate = Fate();
    int file = -1;
    for (int i = 0; i < 2; ++i) {
        if (state.files[i].path == path) {
            file = i;
        }
    }
    if (fate != 0 || file < 0) {
        return static_cast<int>(Failed(std::move(e), fate != 0 ? fate : ENOENT));
    }
    // The lowest free descriptor, as the kernel gives it: 0 included.
    std::vector<int>& fds = state.open_fds;
    size_t fd = 0;
    while (fd < fds.size() && fds[fd] != -1) {
        ++fd;
    }
    if (fd == fds.size()) {
        fds.push_back(-1);
    }
    fds[fd] = file;
    e.result = static_cast<long long>(fd);
    Record(std::move(e));
    return static_cast<int>(fd);
}

KELVARO_FAKE ssize_t __wrap_pread(int fd, void* buf, size_t count, off_t offset) {
    CallEvent e;
    e.kind = CallEvent::kPread;
    e.fd = fd;
    e.buf = buf;
    e.count = count;
    e.offset = offset;
    const int fate = Fate();
    const int file = FileOf(fd);
    if (file < 0 || fate != 0) {
        return Failed(std::move(e), file < 0 ? EBADF : fate);
    }
    const std::string& content = state.files[file].content;
    size_t n = offset < static_cast<off_t>(content.size()) ? content.size() - offset : 0;
    n = n < count ? n : count;
    const uint8_t shorter = state.script.Next();
    if (n > 1 && shorter < kShortBelow) {
        n = 1 + shorter % (n - 1);
    }
    memcpy(buf, content.data() + offset, n);
    e.result = static_cast<long long>(n);
    e.data.assign(content, static_cast<size_t>(offset), n);
    Record(std::move(e));
    return static_cast<ssize_t>(n);
}

KELVARO_FAKE ssize_t __wrap_pread64(int fd, void* buf, size_t count, off_t offset) {
    return __wrap_pread(fd, buf, count, offset);
}

// The library reads at an offset only; a read is recorded, for the statement
// to refuse, and fails.
KELVARO_FAKE ssize_t __wrap_read(int fd, void* buf, size_t count) {
    CallEvent e;
    e.kind = CallEvent::kRead;
    e.fd = fd;
    e.buf = buf;
    e.count = count;
    return Failed(std::move(e), EBADF);
}

KELVARO_FAKE int __wrap_close(int fd) {
    CallEvent e;
    e.kind = CallEvent::kClose;
    e.fd = fd;
    if (FileOf(fd) < 0) {
        return static_cast<int>(Failed(std::move(e), EBADF));
    }
    state.open_fds[fd] = -1;
    Record(std::move(e));
    return 0;
}

// The system's description, or, as the script says, one of another length.
KELVARO_FAKE char* __wrap_strerror(int err) {
    std::string text = strerror(err);
    const uint8_t b = state.script.Next();
    if (b < kOtherTextBelow) {
        const size_t length = kTextLengths[b % 5];
        for (char c = 'a'; text.size() < length; c = c == 'z' ? 'a' : c + 1) {
            text += c;
        }
        text.resize(length);
    }
    state.text = text;
    CallEvent e;
    e.kind = CallEvent::kStrerror;
    e.err = err;
    e.returned = state.text.c_str();
    e.data = state.text;
    Record(std::move(e));
    return const_cast<char*>(state.text.c_str());
}

KELVARO_FAKE char* __wrap_strerror_r(int err, char* buf, size_t size) {
    snprintf(buf, size, "%s", strerror(err));
    CallEvent e;
    e.kind = CallEvent::kStrerrorR;
    e.err = err;
    e.buf = buf;
    e.count = size;
    e.returned = buf;
    e.data = buf;
    Record(std::move(e));
    return buf;
}

namespace {

using RereadFile = char* (*)(reread_data*);

// A content of `size` bytes that tells one generation from another.
std::string Content(size_t size, uint8_t generation) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        s[i] = static_cast<char>('a' + (i * 7 + generation) % 26);
    }
    return s;
}

// A size near an edge of the buffer: a power of two times the page, give
// or take two bytes, or a small one of its own.
size_t SizeNearAnEdge() {
    const uint8_t shape = state.script.Next();
    const uint8_t detail = state.script.Next();
    if (shape < kSmallBelow) {
        return detail;
    }
    const long edge = static_cast<long>(state.page) << (shape % 7);
    const long size = edge + static_cast<long>(detail % 5) - 2;
    return static_cast<size_t>(size < 0 ? 0 : size);
}

// A fresh copy of the library, whose buffer no input has touched.
void* LoadFreshLibrary(RereadFile* reread) {
    void* copy = dlopen(KELVARO_REREAD_COPY, RTLD_NOW | RTLD_LOCAL);
    if (copy == nullptr) {
        Fault(dlerror());
    }
    *reread = reinterpret_cast<RereadFile>(dlsym(copy, "_Z11reread_fileP11reread_data"));
    if (*reread == nullptr) {
        Fault("the copy has no reread_file");
    }
    return copy;
}

// Polls the record and judges the call by the statement; then what only the
// fakes know: the text is the whole file that the descriptor serves.
void PollAndCheck(RereadFile reread, kelvaro_test::RereadModel& model, reread_data& record) {
    state.events.clear();
    kelvaro_test::RereadCall call;
    call.before = record;
    errno = 0;
    call.result = reread(&record);
    call.err = errno;
    call.after = record;
    call.events.swap(state.events);
    const std::string broken = model.Judge(call);
    if (!broken.empty()) {
        Fault(broken);
    }
    if (call.result != nullptr) {
        const std::string& content = state.files[FileOf(record.file_fd)].content;
        if (memcmp(call.result, content.data(), content.size()) != 0 ||
            call.result[content.size()] != '\0') {
            Fault("the text is not the whole file the descriptor serves");
        }
    }
}

// Runs one step of the script on the records.
void RunStep(RereadFile reread, kelvaro_test::RereadModel& model, reread_data records[2]) {
    const uint8_t op = state.script.Next();
    reread_data& record = records[op & 1];
    File& file = state.files[op & 1];
    switch ((op >> 1) % 8) {
        case kChangeContent:
            file.content = Content(SizeNearAnEdge(), op);
            break;
        case kCallerCloses:
            if (record.file_fd != -1) {
                __wrap_close(record.file_fd);
                record.file_fd = -1;
            }
            break;
        case kPutValue:
            if (record.file_fd == -1) {
                record.file_fd = PutValue(op);
            }
            break;
        case kLeaveStale:
            if (record.file_fd != -1) {
                __wrap_close(record.file_fd);
            }
            break;
        default:
            PollAndCheck(reread, model, record);
            break;
    }
}

// Every descriptor still open is one a record holds: the library left none
// open behind the callers' backs.
void CheckNoDescriptorLeft(const reread_data records[2]) {
    for (size_t fd = 0; fd < state.open_fds.size(); ++fd) {
        const bool held = records[0].file_fd == static_cast<int>(fd) ||
                          records[1].file_fd == static_cast<int>(fd);
        if (state.open_fds[fd] != -1 && !held) {
            Fault("a descriptor was left open");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    state = State();
    state.script = {data, size};
    state.page = kPages[state.script.Next() % 4];
    RereadFile reread = nullptr;
    void* copy = LoadFreshLibrary(&reread);
    for (int f = 0; f < 2; ++f) {
        state.files[f].content = Content(SizeNearAnEdge(), static_cast<uint8_t>(f));
    }
    reread_data records[2] = {{state.files[0].path.c_str(), -1}, {state.files[1].path.c_str(), -1}};
    kelvaro_test::RereadModel model = kelvaro_test::RereadModel::Fresh(state.page, true);
    for (int step = 0; step < 48 && state.script.left > 0; ++step) {
        RunStep(reread, model, records);
    }
    CheckNoDescriptorLeft(records);
    dlclose(copy);
    free(state.block);
    state.block = nullptr;
    return 0;
}
