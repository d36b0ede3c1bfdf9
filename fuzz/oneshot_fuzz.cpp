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
// Every call the library makes into the C library reaches the test
// program's definitions (tests/interposed/), which record it as the suite's
// tables do and hand it to this target's answers: they serve the files and,
// as the input says call by call, interrupt the call, fail it with a chosen
// error, move fewer bytes than asked, or fail a close; strerror_r hands back
// a text of the input's length in either GNU form. The statement then
// judges each call (tests/helpers/judged_call.h): every call it made, the
// result, the line it logged, and the caller's memory, byte for byte.
//
// As reread_fuzz does, every input loads a fresh copy of the library (built
// uninstrumented, its allocator's calls bound to the definitions by the
// linker's --wrap) and unloads it at the end, so that a crash reproduces
// from its input alone.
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
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "../tests/contract/contract_numbers.h"
#include "../tests/helpers/fresh_library.h"
#include "../tests/helpers/judged_call.h"
#include "../tests/interposed/libc_interpose.h"
#include "kelvaro.h"
#include "scripted_world.h"

#ifndef KELVARO_ONESHOT_COPY
#define KELVARO_ONESHOT_COPY "libkelvaro_oneshot_copy.so"
#endif

namespace {

using kelvaro_fuzz::Files;
using kelvaro_test::kErrorTextCut;

constexpr uint8_t kInterruptedBelow = 0x20;
constexpr uint8_t kFailedBelow = 0x30;
constexpr int kErrors[] = {EIO, EAGAIN, EACCES, ENOENT, EBUSY, ENODEV, ENOSPC, 4095};
constexpr uint8_t kShortBelow = 0x40;
constexpr uint8_t kCloseFailsBelow = 0x10;
constexpr int kCloseErrors[] = {EINTR, EIO};
constexpr size_t kGuard = 8;

// The files the world serves: a kernel attribute, another, a directory (it
// opens read-only and fails its read; opened for writing it fails) and a
// path that does not exist.
constexpr const char* kPaths[] = {"/sys/fuzz/attr", "/sys/fuzz/other", "/sys/fuzz",
                                  "/sys/fuzz/missing"};

// The lengths that matter to a text the one-shot calls cut, and others.
size_t TextLength(uint8_t b) {
    static const size_t kLengths[] = {0,
                                      1,
                                      kErrorTextCut - 1,
                                      kErrorTextCut,
                                      kErrorTextCut + 1,
                                      kErrorTextCut + 2,
                                      3 * kErrorTextCut};
    return b % 8 < 7 ? kLengths[b % 8] : b >> 3;
}

// One input's world: the script, the files and descriptors, and the
// answers to the library's calls.
class World : public kelvaro_fuzz::ScriptedWorld {
  public:
    World(const uint8_t* data, size_t size) : ScriptedWorld("oneshot_fuzz", data, size) {
        files.files = {{kPaths[0], Files::kAttribute, ""},
                       {kPaths[1], Files::kAttribute, ""},
                       {kPaths[2], Files::kDirectory, ""},
                       {kPaths[3], Files::kMissing, ""}};
    }

    size_t text_length = 0;

    int Open(const char* path, int flags, mode_t) override {
        Counted();
        const int file = files.Find(path);
        int err = Fate();
        if (err == 0 && (file < 0 || files.files[file].kind == Files::kMissing)) {
            err = ENOENT;
        }
        if (err == 0 && files.files[file].kind == Files::kDirectory &&
            (flags & O_ACCMODE) != O_RDONLY) {
            err = EISDIR;
        }
        return err != 0 ? Failed(err) : files.Open(file, flags);
    }

    ssize_t Read(int fd, void* buf, size_t count) override {
        Counted();
        const int file = files.FileOf(fd, O_RDONLY);
        int err = file < 0 ? EBADF : Fate();
        if (err == 0 && files.files[file].kind == Files::kDirectory) {
            err = EISDIR;
        }
        if (err != 0) {
            return Failed(err);
        }
        const size_t n = Moved(files.Available(fd, count, -1));
        files.Deliver(fd, buf, n, -1);
        return static_cast<ssize_t>(n);
    }

    ssize_t Write(int fd, const void* buf, size_t count) override {
        Counted();
        const int err = files.FileOf(fd, O_WRONLY) < 0 ? EBADF : Fate();
        if (err != 0) {
            return Failed(err);
        }
        const size_t n = Moved(count);
        files.Take(fd, buf, n);
        return static_cast<ssize_t>(n);
    }

    // What the one-shot calls must not make fails.
    ssize_t Pread(int, void*, size_t, off_t) override { return Failed(EIO); }

    // Releases the descriptor whatever it reports, as Linux's close does; one
    // the process holds is released too.
    int Close(int fd) override {
        Counted();
        const bool open = files.IsOpen(fd);
        const uint8_t b = script.Next();
        const int err = !open ? EBADF : b < kCloseFailsBelow ? kCloseErrors[b % 2] : 0;
        files.Release(fd);
        return err != 0 ? Failed(err) : 0;
    }

    // The world's description of err: a text of the input's length that
    // names the error, so that one error's text is not another's.
    std::string Description(int err) override {
        std::string text = "error " + std::to_string(err) + ":";
        for (size_t i = 0; text.size() < text_length; ++i) {
            text += static_cast<char>('a' + (i + static_cast<size_t>(err)) % 26);
        }
        return text.substr(0, text_length);
    }

    const char* Strerror(int err) override {
        std::string& text = static_texts_[err];
        text = Description(err);
        return text.c_str();
    }

    // The GNU form: a static text in place of the buffer, as glibc gives the
    // errors it knows, or the text written into the buffer, cut to its size,
    // as bionic gives every error.
    const char* StrerrorR(int err, char* buf, size_t size) override {
        if ((script.Next() & 1) != 0) {
            return Strerror(err);
        }
        if (size > 0) {
            snprintf(buf, size, "%s", Description(err).c_str());
        }
        return buf;
    }

    int PageSize() override { return 4096; }

  private:
    // The fate of an open, read or write: 0 goes through, else its errno.
    int Fate() {
        return kelvaro_fuzz::Fate(script.Next(), kInterruptedBelow, kFailedBelow, kErrors);
    }

    // The count a read or write that could move n bytes moves.
    size_t Moved(size_t n) {
        if (n == 0) {
            return 0;
        }
        const uint8_t b = script.Next();
        return b < kShortBelow ? b % n : n;
    }

    std::map<int, std::string> static_texts_;  // the static texts handed out, by error
};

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
void CallAndCheck(World& world, const kelvaro_test::LibraryCopy& lib) {
    const uint8_t op = world.script.Next();
    const bool reading = (op & 1) == 0;
    const char* path = kPaths[(op >> 1) % 4];
    const int held = (op >> 3) % 4;
    const unsigned int limit = static_cast<unsigned int>(SizeOf(world.script.Next()));
    const uint8_t size = world.script.Next();
    const uint8_t seed = world.script.Next();
    world.files.files[0].content = Bytes(SizeOf(size), seed);
    world.files.files[1].content = Bytes(SizeOf(size) / 2, static_cast<uint8_t>(seed + 1));
    world.files.Hold(held);
    world.StartCall();

    kelvaro_test::OneShotCall call;
    call.function = reading ? kelvaro_test::OneShotFunction::kSysfsRead
                            : kelvaro_test::OneShotFunction::kSysfsWrite;
    call.path = path;
    call.limit = limit;
    call.at = kGuard;
    // sysfs_write's data does not end at len: a byte of data follows it.
    call.before = reading
                      ? Guarded(kGuard + limit + 1 + kGuard, seed)
                      : Guarded(kGuard, seed) + Bytes(limit + 1, static_cast<uint8_t>(seed + 2)) +
                            "x" + Guarded(kGuard, seed);
    const kelvaro_test::Judged judged = kelvaro_test::JudgedOneShot(call, [&](char* buf) {
        return reading ? lib.read(path, buf, limit) : lib.write(path, buf, limit);
    });
    kelvaro_fuzz::CountCalls(judged.calls);
    if (!judged.verdict.empty()) {
        world.Fault(judged.verdict);
    }
    if (world.files.LeftOpen({})) {
        world.Fault("a descriptor was left open");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World world(data, size);
    world.text_length = TextLength(world.script.Next());
    const kelvaro_test::LibraryCopy lib = kelvaro_test::LoadCopy(KELVARO_ONESHOT_COPY);
    if (!lib.error.empty()) {
        world.Fault(lib.error);
    }
    {
        kelvaro_test::AnsweredBy answered(world);
        for (int call = 0; call < 8 && !world.script.Done(); ++call) {
            CallAndCheck(world, lib);
        }
    }
    dlclose(lib.handle);
    return 0;
}
