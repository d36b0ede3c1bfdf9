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
// the C library (open, read, pread, close, calloc, malloc, realloc, free,
// strerror, strerror_r, getpagesize) reaches the test program's definitions
// (tests/interposed/), which record it as the suite's tables do and hand it
// to this target's answers: they serve the files and, as the script says
// call by call, interrupt the call, fail it, read short, refuse the
// allocation or describe the error at another length. Each poll is then
// judged whole by the statement (tests/helpers/judged_call.h).
//
// The shared buffer outlives a call, so every input loads a fresh copy of
// the library (built uninstrumented, its allocator's calls and getpagesize
// bound to the definitions by the linker's --wrap, since a sanitizer owns
// this program's allocator) and unloads it at the end: a crash reproduces
// from its input alone.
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
//   each strerror or          b < kOtherTextBelow        the text cut or padded to
//     strerror_r                                         kTextLengths[b % 5] characters
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../tests/contract/contract_numbers.h"
#include "../tests/helpers/fresh_library.h"
#include "../tests/helpers/judged_call.h"
#include "../tests/interposed/libc_interpose.h"
#include "kelvaro.h"
#include "scripted_world.h"

#ifndef KELVARO_REREAD_COPY
#define KELVARO_REREAD_COPY "libkelvaro_reread_copy.so"
#endif

namespace {

using kelvaro_fuzz::Files;
using kelvaro_test::CallEvent;
using kelvaro_test::kErrorTextCut;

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
// about the cut of the one-shot calls, which reread_file does not make.
constexpr size_t kTextLengths[] = {0, kErrorTextCut - 1, kErrorTextCut, kErrorTextCut + 1,
                                   3 * kErrorTextCut};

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

// One input's world: the script, the page size, the two files, and the
// answers to the library's calls.
class World : public kelvaro_fuzz::ScriptedWorld {
  public:
    World(const uint8_t* data, size_t size) : ScriptedWorld("reread_fuzz", data, size) {
        files.files = {{"/fuzz/a", Files::kAttribute, ""}, {"/fuzz/b", Files::kAttribute, ""}};
    }

    int page = 0;

    int Open(const char* path, int flags, mode_t) override {
        Counted();
        const int fate = Fate();
        const int file = files.Find(path);
        if (fate != 0 || file < 0) {
            return Failed(fate != 0 ? fate : ENOENT);
        }
        return files.Open(file, flags);
    }

    ssize_t Pread(int fd, void* buf, size_t count, off_t offset) override {
        Counted();
        const int fate = Fate();
        if (files.FileOf(fd) < 0 || fate != 0) {
            return Failed(files.FileOf(fd) < 0 ? EBADF : fate);
        }
        size_t n = files.Available(fd, count, offset);
        const uint8_t shorter = script.Next();
        if (n > 1 && shorter < kShortBelow) {
            n = 1 + shorter % (n - 1);
        }
        files.Deliver(fd, buf, n, offset);
        return static_cast<ssize_t>(n);
    }

    // The library reads at an offset only; a read fails, for the statement to
    // refuse.
    ssize_t Read(int, void*, size_t) override { return Failed(EBADF); }
    ssize_t Write(int, const void*, size_t) override { return Failed(EBADF); }

    int Close(int fd) override {
        if (files.FileOf(fd) < 0) {
            return Failed(EBADF);
        }
        files.Release(fd);
        return 0;
    }

    // The system's; the texts handed back change call by call (Strerror),
    // and the statement takes each as it was handed.
    std::string Description(int err) override { return strerror(err); }

    // The system's description, or, as the script says, one of another
    // length, whichever of the C library's describers is asked.
    const char* Strerror(int err) override {
        text_ = strerror(err);
        const uint8_t b = script.Next();
        if (b < kOtherTextBelow) {
            const size_t length = kTextLengths[b % 5];
            for (char c = 'a'; text_.size() < length; c = c == 'z' ? 'a' : c + 1) {
                text_ += c;
            }
            text_.resize(length);
        }
        return text_.c_str();
    }

    const char* StrerrorR(int err, char* buf, size_t size) override {
        snprintf(buf, size, "%s", Strerror(err));
        return buf;
    }

    // The buffer's calloc and each realloc as the script says; a malloc,
    // which the library does not make, is refused.
    bool Refuses(CallEvent::Kind kind, size_t) override {
        switch (kind) {
            case CallEvent::kCalloc:
                return script.Next() < kCallocRefusedBelow;
            case CallEvent::kRealloc:
                return script.Next() < kReallocRefusedBelow;
            default:
                return true;
        }
    }

    int PageSize() override { return page; }

  private:
    // The fate of an open or a pread: 0 goes through, else its errno.
    int Fate() {
        return kelvaro_fuzz::Fate(script.Next(), kInterruptedBelow, kFailedBelow, kErrors);
    }

    std::string text_;  // the last description handed out
};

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
size_t SizeNearAnEdge(World& world) {
    const uint8_t shape = world.script.Next();
    const uint8_t detail = world.script.Next();
    if (shape < kSmallBelow) {
        return detail;
    }
    const long edge = static_cast<long>(world.page) << (shape % 7);
    const long size = edge + static_cast<long>(detail % 5) - 2;
    return static_cast<size_t>(size < 0 ? 0 : size);
}

// The library's buffer, as the allocator's calls of a poll left it.
void* Buffer(const std::vector<CallEvent>& events, void* block) {
    for (const CallEvent& e : events) {
        if ((e.kind == CallEvent::kCalloc || e.kind == CallEvent::kRealloc) &&
            e.returned != nullptr) {
            block = const_cast<void*>(e.returned);
        }
    }
    return block;
}

// Polls the record and judges the call by the statement; then what only the
// world knows: the text is the whole file that the descriptor serves.
void PollAndCheck(World& world, kelvaro_test::JudgedReread& judged, reread_data& record,
                  void** block) {
    world.StartCall();
    std::string verdict;
    const kelvaro_test::RereadCall call = judged.Poll(record, &verdict);
    *block = Buffer(call.events, *block);
    kelvaro_fuzz::CountCalls(call.events);
    if (!verdict.empty()) {
        world.Fault(verdict);
    }
    if (call.result != nullptr) {
        const std::string& content = world.files.files[world.files.FileOf(record.file_fd)].content;
        if (memcmp(call.result, content.data(), content.size()) != 0 ||
            call.result[content.size()] != '\0') {
            world.Fault("the text is not the whole file the descriptor serves");
        }
    }
}

// Runs one step of the script on the records.
void RunStep(World& world, kelvaro_test::JudgedReread& judged, reread_data records[2],
             void** block) {
    const uint8_t op = world.script.Next();
    reread_data& record = records[op & 1];
    Files::File& file = world.files.files[op & 1];
    switch ((op >> 1) % 8) {
        case kChangeContent:
            file.content = Content(SizeNearAnEdge(world), op);
            break;
        case kCallerCloses:
            if (record.file_fd != -1) {
                world.Close(record.file_fd);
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
                world.Close(record.file_fd);
            }
            break;
        default:
            PollAndCheck(world, judged, record, block);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World world(data, size);
    world.page = kPages[world.script.Next() % 4];
    const kelvaro_test::LibraryCopy copy = kelvaro_test::LoadCopy(KELVARO_REREAD_COPY);
    if (!copy.error.empty()) {
        world.Fault(copy.error);
    }
    for (Files::File& file : world.files.files) {
        file.content =
            Content(SizeNearAnEdge(world), static_cast<uint8_t>(&file - &world.files.files[0]));
    }
    reread_data records[2] = {{world.files.files[0].path.c_str(), -1},
                              {world.files.files[1].path.c_str(), -1}};
    void* block = nullptr;
    {
        kelvaro_test::AnsweredBy answered(world);
        kelvaro_test::JudgedReread judged(copy.reread,
                                          kelvaro_test::RereadModel::Fresh(world.page, true));
        for (int step = 0; step < 48 && !world.script.Done(); ++step) {
            RunStep(world, judged, records, &block);
        }
    }
    if (world.files.LeftOpen({records[0].file_fd, records[1].file_fd})) {
        world.Fault("a descriptor was left open");
    }
    dlclose(copy.handle);
    free(block);
    return 0;
}
