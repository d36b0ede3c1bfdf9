/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Fuzzes sysfs_read and sysfs_write against their statement of the
// contract (tests/contract/one_shot_contract.h), the one the suite's tables
// are judged by.
//
// Each input is a few calls, each of sysfs_read or sysfs_write with a path,
// a limit, the caller's buffer or data and the file's content of its own.
// Every call the library makes into the C library comes here, to fakes that
// serve the files and, as the input says call by call, interrupt the call,
// fail it with a chosen error, move fewer bytes than asked, or fail a close;
// strerror_r hands back a text of the input's length in either GNU form. The
// statement then judges each call: every call it made, the result, the line
// it logged, and the caller's memory, byte for byte.
//
// As reread_fuzz does, every input loads a fresh copy of the library (built
// uninstrumented, its calls bound here by the linker's --wrap) and unloads
// it at the end, so that a crash reproduces from its input alone.
//
// What each byte decides, in the order it is read (past the input's end
// every byte reads 0xff, so every call goes through, whole):
//
//   read at                   its byte b                 decides
//   the start                 b                          the length of every error's text
//                                                        (TextLength)
//   each call                 b & 1                      sysfs_read, or sysfs_write
//                             (b >> 1) % 4               the path (kPaths)
//                             b >> 3                     how many of the lowest descriptors
//                                                        the process holds: 0 to 3
//                             then b                     the limit (SizeOf)
//                             then b                     the file's size (SizeOf)
//                             then b                     the file's and the data's bytes
//   each open, read, write    b < kInterruptedBelow      interrupted (EINTR)
//                             b < kFailedBelow           fails with kErrors[b % 8]
//   each read or write that   b < kShortBelow            moves only b % n of its n bytes
//     would move n > 0 bytes
//   each close                b < kCloseFailsBelow       reports kCloseErrors[b % 2], having
//                                                        released the descriptor, as Linux does
//   each strerror_r           b & 1                      the text in the buffer, or static
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "../tests/contract/one_shot_contract.h"
#include "../tests/contract/show_call.h"
#include "kelvaro.h"

#ifndef KELVARO_ONESHOT_COPY
#define KELVARO_ONESHOT_COPY "libkelvaro_oneshot_copy.so"
#endif

#define KELVARO_FAKE extern "C" __attribute__((visibility("default")))

using kelvaro_test::CallEvent;

namespace {

constexpr uint8_t kInterruptedBelow = 0x20;
constexpr uint8_t kFailedBelow = 0x30;
constexpr int kErrors[] = {EIO, EAGAIN, EACCES, ENOENT, EBUSY, ENODEV, ENOSPC, 4095};
constexpr uint8_t kShortBelow = 0x40;
constexpr uint8_t kCloseFailsBelow = 0x10;
constexpr int kCloseErrors[] = {EINTR, EIO};
constexpr size_t kGuard = 8;

// The files the fakes serve: a kernel attribute, another, a directory (it
// opens read-only and fails its read; opened for writing it fails) and a
// path that does not exist.
enum FileKind { kAttribute, kDirectory, kMissing };
struct Path {
    const char* path;
    FileKind kind;
};
constexpr Path kPaths[] = {{"/sys/fuzz/attr", kAttribute},
                           {"/sys/fuzz/other", kAttribute},
                           {"/sys/fuzz", kDirectory},
                           {"/sys/fuzz/missing", kMissing}};

// One input's world: the script, the files, the descriptors and the calls
// the library made; reset for every input.
struct State {
    const uint8_t* data = nullptr;
    size_t left = 0;
    size_t text_length = 0;
    std::string content[2];       // the attributes' bytes
    std::vector<int> fds;         // descriptor -> kPaths index, -1 free, -2 the process's
    std::vector<int> modes;       // descriptor -> O_RDONLY, O_WRONLY or O_RDWR
    std::vector<size_t> offsets;  // descriptor -> file position
    std::map<int, std::string> static_texts;  // the static texts handed out, by error
    std::vector<CallEvent> events;
};
State state;

uint8_t Next() {
    if (state.left == 0) {
        return 0xff;
    }
    --state.left;
    return *state.data++;
}

[[noreturn]] void Fault(const std::string& what) {
    fprintf(stderr, "oneshot_fuzz: %s\n%s", what.c_str(),
            kelvaro_test::ShowCalls(state.events).c_str());
    abort();
}

void Record(const CallEvent& e) {
    if (state.events.size() > 100000) {
        Fault("a call that never ends");
    }
    state.events.push_back(e);
}

// The lengths that matter to a text cut at 79 characters, and others.
size_t TextLength(uint8_t b) {
    static const size_t kLengths[] = {0, 1, 78, 79, 80, 81, 200};
    return b % 8 < 7 ? kLengths[b % 8] : b >> 3;
}

// The world's description of err: a text of the input's length that names
// the error, so that one error's text is not another's.
std::string TextFor(int err) {
    std::string text = "error " + std::to_string(err) + ":";
    for (size_t i = 0; text.size() < state.text_length; ++i) {
        text += static_cast<char>('a' + (i + static_cast<size_t>(err)) % 26);
    }
    return text.substr(0, state.text_length);
}

// The fate of an open, read or write: 0 goes through, else its errno.
int Fate() {
    const uint8_t b = Next();
    if (b < kInterruptedBelow) {
        return EINTR;
    }
    if (b < kFailedBelow) {
        return kErrors[b % 8];
    }
    return 0;
}

// The file a descriptor the library may use serves, when it was opened for
// `access` (O_RDONLY or O_WRONLY), or -1.
int FileOf(int fd, int access) {
    if (fd < 0 || static_cast<size_t>(fd) >= state.fds.size() || state.fds[fd] < 0 ||
        (state.modes[fd] != O_RDWR && state.modes[fd] != access)) {
        return -1;
    }
    return state.fds[fd];
}

// The count a read or write that could move n bytes moves.
size_t Moved(size_t n) {
    if (n == 0) {
        return 0;
    }
    const uint8_t b = Next();
    return b < kShortBelow ? b % n : n;
}

}  // namespace

KELVARO_FAKE int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    vsnprintf(&text[0], text.size() + 1, fmt, again);
    va_end(again);
    CallEvent e;
    e.kind = CallEvent::kLog;
    e.flags = prio;
    e.path = tag;
    e.data = text;
    Record(e);
    return 1;
}

KELVARO_FAKE int __wrap_open(const char* path, int flags, ...) {
    CallEvent e;
    e.kind = CallEvent::kOpen;
    e.path = path;
    e.flags = flags;
    int file = -1;
    for (int i = 0; i < 4; ++i) {
        if (e.path == kPaths[i].path) {
            file = i;
        }
    }
    e.err = Fate();
    if (e.err == 0 && (file < 0 || kPaths[file].kind == kMissing)) {
        e.err = ENOENT;
    }
    if (e.err == 0 && kPaths[file].kind == kDirectory && (flags & O_ACCMODE) != O_RDONLY) {
        e.err = EISDIR;
    }
    if (e.err != 0) {
        e.result = -1;
        Record(e);
        errno = e.err;
        return -1;
    }
    // The lowest free descriptor, as the kernel gives it: 0 included.
    size_t fd = 0;
    while (fd < state.fds.size() && state.fds[fd] != -1) {
        ++fd;
    }
    if (fd == state.fds.size()) {
        state.fds.push_back(-1);
        state.modes.push_back(0);
        state.offsets.push_back(0);
    }
    state.fds[fd] = file;
    state.modes[fd] = flags & O_ACCMODE;
    state.offsets[fd] = 0;
    e.result = static_cast<long long>(fd);
    Record(e);
    return static_cast<int>(fd);
}

KELVARO_FAKE int __wrap_open64(const char* path, int flags, ...) {
    return __wrap_open(path, flags);
}

KELVARO_FAKE int __wrap___open_2(const char* path, int flags) {
    return __wrap_open(path, flags);
}

KELVARO_FAKE int __wrap___open64_2(const char* path, int flags) {
    return __wrap_open(path, flags);
}

KELVARO_FAKE ssize_t __wrap_read(int fd, void* buf, size_t count) {
    CallEvent e;
    e.kind = CallEvent::kRead;
    e.fd = fd;
    e.buf = buf;
    e.count = count;
    const int file = FileOf(fd, O_RDONLY);
    e.err = file < 0 ? EBADF : Fate();
    if (e.err == 0 && kPaths[file].kind == kDirectory) {
        e.err = EISDIR;
    }
    if (e.err != 0) {
        e.result = -1;
        Record(e);
        errno = e.err;
        return -1;
    }
    const std::string& content = state.content[file];
    const size_t offset = state.offsets[fd];
    const size_t n = Moved(offset < content.size() ? std::min(count, content.size() - offset) : 0);
    memcpy(buf, content.data() + offset, n);
    state.offsets[fd] += n;
    e.result = static_cast<long long>(n);
    e.data.assign(content, offset, n);
    Record(e);
    return static_cast<ssize_t>(n);
}

KELVARO_FAKE ssize_t __wrap___read_chk(int fd, void* buf, size_t count, size_t) {
    return __wrap_read(fd, buf, count);
}

KELVARO_FAKE ssize_t __wrap_write(int fd, const void* buf, size_t count) {
    CallEvent e;
    e.kind = CallEvent::kWrite;
    e.fd = fd;
    e.buf = buf;
    e.count = count;
    e.data.assign(static_cast<const char*>(buf), count);
    const int file = FileOf(fd, O_WRONLY);
    e.err = file < 0 ? EBADF : Fate();
    if (e.err != 0) {
        e.result = -1;
        Record(e);
        errno = e.err;
        return -1;
    }
    const size_t n = Moved(count);
    std::string& content = state.content[file];
    const size_t offset = state.offsets[fd];
    if (content.size() < offset + n) {
        content.resize(offset + n);
    }
    content.replace(offset, n, static_cast<const char*>(buf), n);
    state.offsets[fd] += n;
    e.result = static_cast<long long>(n);
    Record(e);
    return static_cast<ssize_t>(n);
}

KELVARO_FAKE ssize_t __wrap___write_chk(int fd, const void* buf, size_t count, size_t) {
    return __wrap_write(fd, buf, count);
}

// Releases the descriptor whatever it reports, as Linux's close does; one
// the process holds is released too.
KELVARO_FAKE int __wrap_close(int fd) {
    CallEvent e;
    e.kind = CallEvent::kClose;
    e.fd = fd;
    const bool open = fd >= 0 && static_cast<size_t>(fd) < state.fds.size() && state.fds[fd] != -1;
    const uint8_t b = Next();
    e.err = !open ? EBADF : b < kCloseFailsBelow ? kCloseErrors[b % 2] : 0;
    e.result = e.err != 0 ? -1 : 0;
    if (open) {
        state.fds[fd] = -1;
    }
    Record(e);
    errno = e.err;
    return static_cast<int>(e.result);
}

// The GNU form: a static text in place of the buffer, as glibc gives the
// errors it knows, or the text written into the buffer, cut to its size, as
// bionic gives every error.
KELVARO_FAKE char* __wrap_strerror_r(int err, char* buf, size_t size) {
    const int saved = errno;
    CallEvent e;
    e.kind = CallEvent::kStrerrorR;
    e.err = err;
    e.buf = buf;
    e.count = size;
    char* given = buf;
    if ((Next() & 1) != 0) {
        std::string& text = state.static_texts[err];
        text = TextFor(err);
        given = &text[0];
    } else if (size > 0) {
        snprintf(buf, size, "%s", TextFor(err).c_str());
    }
    e.returned = given;
    e.data = given != buf || size > 0 ? given : "";
    Record(e);
    errno = saved;
    return given;
}

// The POSIX form, which a build for C could take: the text in the buffer,
// cut to its size.
KELVARO_FAKE int __wrap___xpg_strerror_r(int err, char* buf, size_t size) {
    CallEvent e;
    e.kind = CallEvent::kStrerrorR;
    e.err = err;
    e.buf = buf;
    e.count = size;
    if (size > 0) {
        snprintf(buf, size, "%s", TextFor(err).c_str());
    }
    e.returned = buf;
    e.data = size > 0 ? buf : "";
    Record(e);
    return TextFor(err).size() < size ? 0 : ERANGE;
}

KELVARO_FAKE char* __wrap_strerror(int err) {
    CallEvent e;
    e.kind = CallEvent::kStrerror;
    e.err = err;
    std::string& text = state.static_texts[err];
    text = TextFor(err);
    e.returned = text.c_str();
    e.data = text;
    Record(e);
    return &text[0];
}

// What else the library's object calls, which the one-shot calls must not.
KELVARO_FAKE ssize_t __wrap_pread(int fd, void* buf, size_t count, off_t offset) {
    CallEvent e;
    e.kind = CallEvent::kPread;
    e.fd = fd;
    e.buf = buf;
    e.count = count;
    e.offset = offset;
    e.result = -1;
    e.err = EIO;
    Record(e);
    errno = EIO;
    return -1;
}

KELVARO_FAKE ssize_t __wrap_pread64(int fd, void* buf, size_t count, off_t offset) {
    return __wrap_pread(fd, buf, count, offset);
}

KELVARO_FAKE void* __wrap_malloc(size_t size) {
    CallEvent e;
    e.kind = CallEvent::kMalloc;
    e.count = size;
    Record(e);
    return malloc(size);
}

KELVARO_FAKE void* __wrap_calloc(size_t count, size_t size) {
    CallEvent e;
    e.kind = CallEvent::kCalloc;
    e.count = count * size;
    Record(e);
    return calloc(count, size);
}

KELVARO_FAKE void* __wrap_realloc(void* old, size_t size) {
    CallEvent e;
    e.kind = CallEvent::kRealloc;
    e.buf = old;
    e.count = size;
    Record(e);
    return realloc(old, size);
}

KELVARO_FAKE int __wrap_getpagesize() {
    return 4096;
}

namespace {

struct Library {
    void* copy;
    int (*read)(const char*, char*, unsigned int);
    int (*write)(const char*, const char*, unsigned int);
};

// A fresh copy of the library.
Library LoadFreshLibrary() {
    Library lib;
    lib.copy = dlopen(KELVARO_ONESHOT_COPY, RTLD_NOW | RTLD_LOCAL);
    if (lib.copy == nullptr) {
        Fault(dlerror());
    }
    lib.read = reinterpret_cast<int (*)(const char*, char*, unsigned int)>(
        dlsym(lib.copy, "_Z10sysfs_readPKcPcj"));
    lib.write = reinterpret_cast<int (*)(const char*, const char*, unsigned int)>(
        dlsym(lib.copy, "_Z11sysfs_writePKcS0_j"));
    if (lib.read == nullptr || lib.write == nullptr) {
        Fault("the copy lacks sysfs_read or sysfs_write");
    }
    return lib;
}

// A size of a limit or a file: mostly small, 0 included, at times up to a
// page and more.
size_t SizeOf(uint8_t b) {
    return b < 0xc0 ? b % 72 : 72 + static_cast<size_t>(b - 0xc0) * 97;
}

// Bytes for a file or the caller's data, NULs among them.
std::string Bytes(size_t size, uint8_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        const size_t v = (i * 7 + seed) % 61;
        bytes[i] = v == 0 ? '\0' : static_cast<char>('0' + v % 75);
    }
    return bytes;
}

// The caller's memory around a buffer: bytes no read produces.
std::string Guarded(size_t size, uint8_t seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(0x80 | ((i * 13 + seed) & 0x7f));
    }
    return bytes;
}

// One call of the input, judged by the statement.
void CallAndCheck(const Library& lib) {
    const uint8_t op = Next();
    const bool reading = (op & 1) == 0;
    const Path& path = kPaths[(op >> 1) % 4];
    const int held = (op >> 3) % 4;
    const unsigned int limit = static_cast<unsigned int>(SizeOf(Next()));
    const uint8_t size = Next();
    const uint8_t seed = Next();
    state.content[0] = Bytes(SizeOf(size), seed);
    state.content[1] = Bytes(SizeOf(size) / 2, static_cast<uint8_t>(seed + 1));
    state.fds.assign(static_cast<size_t>(held), -2);
    state.modes.assign(static_cast<size_t>(held), O_RDWR);
    state.offsets.assign(static_cast<size_t>(held), 0);
    state.events.clear();

    kelvaro_test::OneShotCall call;
    call.function = reading ? kelvaro_test::OneShotFunction::kSysfsRead
                            : kelvaro_test::OneShotFunction::kSysfsWrite;
    call.path = path.path;
    call.limit = limit;
    call.at = kGuard;
    // sysfs_write's data does not end at len: a byte of data follows it.
    call.before = reading
                      ? Guarded(kGuard + limit + 1 + kGuard, seed)
                      : Guarded(kGuard, seed) + Bytes(limit + 1, static_cast<uint8_t>(seed + 2)) +
                            "x" + Guarded(kGuard, seed);
    std::string memory = call.before;
    call.buf = &memory[kGuard];
    call.result = reading ? lib.read(path.path, &memory[kGuard], limit)
                          : lib.write(path.path, &memory[kGuard], limit);
    call.after = memory;

    kelvaro_test::OneShotWorld world;
    world.describe = TextFor;
    const std::string broken = kelvaro_test::CheckOneShot(call, state.events, world);
    if (!broken.empty()) {
        Fault(broken);
    }
    for (size_t fd = static_cast<size_t>(held); fd < state.fds.size(); ++fd) {
        if (state.fds[fd] != -1) {
            Fault("a descriptor was left open");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    state = State();
    state.data = data;
    state.left = size;
    state.text_length = TextLength(Next());
    Library lib = LoadFreshLibrary();
    for (int call = 0; call < 8 && state.left > 0; ++call) {
        CallAndCheck(lib);
    }
    dlclose(lib.copy);
    return 0;
}
