/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Fuzzes reread_file against a model of its contract in kelvaro.h.
//
// Each input is a script over two records and two files: poll a record,
// change a file's content, close a record as its caller would, or put into
// it a value the caller may leave there. Every call the library makes into
// the C library (open, pread, close, calloc, realloc, getpagesize) comes
// here, to fakes that serve the files and, as the script says call by call,
// interrupt the call, fail it, read short or refuse the allocation. After
// each poll the model walks the calls the library made and checks them and
// the result against the contract.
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
#include <vector>

#include "kelvaro.h"

#ifndef KELVARO_REREAD_COPY
#define KELVARO_REREAD_COPY "libkelvaro_reread_copy.so"
#endif

#define KELVARO_FAKE extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kPages[] = {8, 16, 64, 4096};
constexpr uint8_t kSmallBelow = 0x40;
constexpr uint8_t kInterruptedBelow = 0x20;
constexpr uint8_t kFailedBelow = 0x30;
constexpr int kErrors[] = {EIO, EAGAIN, EBADF, ENOENT, EACCES, EISDIR, ENODEV, EBUSY};
constexpr uint8_t kShortBelow = 0x40;
constexpr uint8_t kCallocRefusedBelow = 0x10;
constexpr uint8_t kReallocRefusedBelow = 0x20;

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
    const uint8_t* data;
    size_t left;
    uint8_t Next() {
        if (left == 0) {
            return 0xff;
        }
        --left;
        return *data++;
    }
};
Script script;

// One call the library made, as the fakes saw it.
struct Event {
    enum Kind { kCalloc, kRealloc, kOpen, kPread, kClose };
    explicit Event(Kind k) : kind(k) {}
    Kind kind;
    size_t bytes = 0;  // calloc, realloc: the size asked for
    std::string path;  // open
    int flags = 0;     // open
    int fd = -1;       // pread, close: the descriptor
    size_t count = 0;  // pread: the bytes asked for
    long offset = 0;   // pread
    long result = 0;   // open: the descriptor or -1; pread: bytes or -1;
                       // close: 0 or -1; calloc, realloc: 1 granted, 0 refused
    int err = 0;       // the errno a failed call left
};
std::vector<Event> events;
std::vector<std::string> log_lines;

struct File {
    std::string path;
    std::string content;
};
File files[2] = {{"/fuzz/a", ""}, {"/fuzz/b", ""}};
std::vector<int> open_fds;  // fake descriptor -> index of its file, or -1
int page = 0;
void* block = nullptr;  // the library's buffer, freed after the input

[[noreturn]] void Fault(const char* what) {
    fprintf(stderr, "reread_fuzz: %s\n", what);
    abort();
}

// Keeps what the library did; a poll that goes on past any pass the
// script's files can need never ends.
void Record(const Event& e) {
    if (events.size() > 100000) {
        Fault("a poll that never ends");
    }
    events.push_back(e);
}

// The fate of an open or a pread: 0 goes through, else its errno.
int Fate() {
    const uint8_t b = script.Next();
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
    return fd >= 0 && static_cast<size_t>(fd) < open_fds.size() ? open_fds[fd] : -1;
}

// Records an allocation the library asked for; the script refuses it (errno
// ENOMEM) when its byte is below `below`.
bool Refused(Event e, uint8_t below) {
    const bool refused = script.Next() < below;
    e.result = refused ? 0 : 1;
    Record(e);
    if (refused) {
        errno = ENOMEM;
    }
    return refused;
}

}  // namespace

KELVARO_FAKE int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    if (prio != 6 || strcmp(tag, "libkelvaro") != 0) {
        Fault("a line not at error priority under the library's tag");
    }
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    log_lines.push_back(text);
    return 1;
}

KELVARO_FAKE int __wrap_getpagesize() {
    return page;
}

KELVARO_FAKE void* __wrap_calloc(size_t count, size_t size) {
    Event e(Event::kCalloc);
    e.bytes = count * size;
    if (Refused(e, kCallocRefusedBelow)) {
        return nullptr;
    }
    if (block != nullptr) {
        Fault("a second buffer allocated");
    }
    return block = calloc(count, size);
}

KELVARO_FAKE void* __wrap_realloc(void* old, size_t size) {
    if (old != block) {
        Fault("realloc of a block that is not the buffer");
    }
    Event e(Event::kRealloc);
    e.bytes = size;
    if (Refused(e, kReallocRefusedBelow)) {
        return nullptr;
    }
    return block = realloc(old, size);
}

KELVARO_FAKE int __wrap_open(const char* path, int flags, ...) {
    Event e(Event::kOpen);
    e.path = path;
    e.flags = flags;
    const int fate = Fate();
    int file = -1;
    for (int i = 0; i < 2; ++i) {
        if (files[i].path == path) {
            file = i;
        }
    }
    e.err = fate != 0 ? fate : file < 0 ? ENOENT : 0;
    if (e.err != 0) {
        e.result = -1;
        Record(e);
        errno = e.err;
        return -1;
    }
    // The lowest free descriptor, as the kernel gives it: 0 included.
    size_t fd = 0;
    while (fd < open_fds.size() && open_fds[fd] != -1) {
        ++fd;
    }
    if (fd == open_fds.size()) {
        open_fds.push_back(-1);
    }
    open_fds[fd] = file;
    e.result = static_cast<long>(fd);
    Record(e);
    return static_cast<int>(fd);
}

KELVARO_FAKE ssize_t __wrap_pread(int fd, void* buf, size_t count, off_t offset) {
    Event e(Event::kPread);
    e.fd = fd;
    e.count = count;
    e.offset = static_cast<long>(offset);
    const int fate = Fate();
    const int file = FileOf(fd);
    e.err = file < 0 ? EBADF : fate;
    if (e.err != 0) {
        e.result = -1;
        Record(e);
        errno = e.err;
        return -1;
    }
    const std::string& content = files[file].content;
    size_t n = offset < static_cast<off_t>(content.size()) ? content.size() - offset : 0;
    n = n < count ? n : count;
    const uint8_t shorter = script.Next();
    if (n > 1 && shorter < kShortBelow) {
        n = 1 + shorter % (n - 1);
    }
    memcpy(buf, content.data() + offset, n);
    e.result = static_cast<long>(n);
    Record(e);
    return static_cast<ssize_t>(n);
}

KELVARO_FAKE ssize_t __wrap_pread64(int fd, void* buf, size_t count, off_t offset) {
    return __wrap_pread(fd, buf, count, offset);
}

KELVARO_FAKE int __wrap_close(int fd) {
    Event e(Event::kClose);
    e.fd = fd;
    const bool open = FileOf(fd) >= 0;
    e.result = open ? 0 : -1;
    Record(e);
    if (!open) {
        errno = EBADF;
        return -1;
    }
    open_fds[fd] = -1;
    return 0;
}

namespace {

// The library's state as the contract gives it: the capacity (0 before the
// first call) and whether the buffer exists.
struct Model {
    long capacity = 0;
    bool allocated = false;
};

// One reread_file call as its caller saw it.
struct Poll {
    const File& file;  // the record's file
    int fd_before;     // file_fd before the call
    const reread_data& record;
    const char* result;
    int err;  // errno after the call
};

// Walks the calls of one poll in order.
class Walk {
  public:
    // The next call, which must be of `kind`; else the rule `what` broke.
    const Event& Next(Event::Kind kind, const char* what) {
        if (i_ == events.size() || events[i_].kind != kind) {
            Fault(what);
        }
        return events[i_++];
    }
    // The poll ends here: no call after this one, and exactly `lines` logged.
    void End(const std::vector<std::string>& lines) const {
        if (i_ != events.size()) {
            Fault("a call the contract does not make");
        }
        if (log_lines != lines) {
            Fault(("logged other lines than " + (lines.empty() ? "none" : lines[0])).c_str());
        }
    }

  private:
    size_t i_ = 0;
};

// The buffer: allocated once, zero-filled at the page size, before anything
// else; a refusal ends the poll with null and the record untouched. Returns
// whether the poll goes on.
bool CheckAllocation(Walk& walk, Model& m, const Poll& p) {
    if (m.capacity == 0) {
        m.capacity = page;
    }
    if (m.allocated) {
        return true;
    }
    const Event& e = walk.Next(Event::kCalloc, "no allocation of the buffer");
    if (static_cast<long>(e.bytes) != m.capacity) {
        Fault("the buffer is not allocated at the page size");
    }
    if (e.result == 0) {
        if (p.result != nullptr || p.record.file_fd != p.fd_before) {
            Fault("a failed first allocation did not return null with the record untouched");
        }
        walk.End({"buf allocation failed"});
        return false;
    }
    m.allocated = true;
    return true;
}

// The open of a closed record (-1 alone): its path, O_RDONLY | O_CLOEXEC,
// repeated while interrupted; a failure ends the poll with null, errno the
// open's and file_fd -1. Any other value is read as a descriptor. Sets `fd`
// to the descriptor the pass reads; returns whether the poll goes on.
bool CheckOpen(Walk& walk, const Poll& p, int* fd) {
    *fd = p.fd_before;
    if (p.fd_before != -1) {
        return true;
    }
    const Event* e = &walk.Next(Event::kOpen, "a closed record was not opened");
    while (e->err == EINTR) {
        e = &walk.Next(Event::kOpen, "an interrupted open was not repeated");
    }
    if (e->flags != (O_RDONLY | O_CLOEXEC) || e->path != p.file.path) {
        Fault("the open is not of the record's path with O_RDONLY | O_CLOEXEC alone");
    }
    if (e->err != 0) {
        if (p.result != nullptr || p.record.file_fd != -1 || p.err != e->err) {
            Fault("a failed open did not return null, errno the open's and file_fd -1");
        }
        walk.End({p.file.path + " open: " + strerror(e->err)});
        return false;
    }
    *fd = static_cast<int>(e->result);
    return true;
}

// One pass: preads of the record's descriptor, from offset 0, each at the
// count read so far and for the room left, repeated while interrupted, up
// to end of file or a full buffer. A failed read closes that descriptor and
// ends the poll with null, errno the read's and file_fd -1. Returns the
// count, or -1 when the poll ended.
long CheckPass(Walk& walk, const Model& m, const Poll& p, int fd) {
    long count = 0;
    for (long room = m.capacity - 1; room > 0;) {
        const Event& e =
            walk.Next(Event::kPread, "a pass stopped before end of file or a full buffer");
        if (e.fd != fd || e.offset != count || static_cast<long>(e.count) != room) {
            Fault("a pread not of the record's descriptor, at the count read, for the room left");
        }
        if (e.err == EINTR) {
            continue;
        }
        if (e.err != 0) {
            const Event& c = walk.Next(Event::kClose, "a failed read did not close the descriptor");
            if (c.fd != fd || p.result != nullptr || p.record.file_fd != -1 || p.err != e.err) {
                Fault("a failed read did not close its descriptor, return null and set file_fd -1");
            }
            walk.End({p.file.path + " read: " + strerror(e.err)});
            return -1;
        }
        if (e.result == 0) {
            break;
        }
        count += e.result;
        room -= e.result;
    }
    return count;
}

// A pass that left a byte to spare returns the buffer: the whole content of
// the file the descriptor serves, a NUL behind it, the descriptor kept, and
// nothing logged. With no call after the pass, the descriptor is still the
// one its preads read.
void CheckResult(Walk& walk, const Poll& p, int fd, long count) {
    walk.End({});
    const std::string& content = files[FileOf(fd)].content;
    if (p.result == nullptr || p.result != block || p.record.file_fd != fd ||
        static_cast<size_t>(count) != content.size() ||
        memcmp(p.result, content.data(), static_cast<size_t>(count)) != 0 ||
        p.result[count] != '\0') {
        Fault("a fitting snapshot was not returned whole and NUL-terminated");
    }
}

// A full pass doubles the buffer; a refused growth ends the poll with null,
// errno ENOMEM, no line, the descriptor and the old capacity kept. Returns
// whether the poll goes on with another pass.
bool CheckGrowth(Walk& walk, Model& m, const Poll& p, int fd) {
    const Event& g = walk.Next(Event::kRealloc, "a full pass did not grow the buffer");
    if (static_cast<long>(g.bytes) != 2 * m.capacity) {
        Fault("the buffer did not double");
    }
    if (g.result == 0) {
        if (p.result != nullptr || p.err != ENOMEM || p.record.file_fd != fd) {
            Fault("a failed growth did not return null with ENOMEM, the descriptor kept");
        }
        walk.End({});
        return false;
    }
    m.capacity *= 2;
    return true;
}

// Checks one reread_file call, from the calls it made (events) to what it
// returned.
void CheckPoll(Model& m, const Poll& p) {
    Walk walk;
    int fd = -1;
    if (!CheckAllocation(walk, m, p) || !CheckOpen(walk, p, &fd)) {
        return;
    }
    for (;;) {
        const long count = CheckPass(walk, m, p, fd);
        if (count < 0) {
            return;
        }
        if (count < m.capacity - 1) {
            return CheckResult(walk, p, fd, count);
        }
        if (!CheckGrowth(walk, m, p, fd)) {
            return;
        }
    }
}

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
    const uint8_t shape = script.Next();
    const uint8_t detail = script.Next();
    if (shape < kSmallBelow) {
        return detail;
    }
    const long edge = static_cast<long>(page) << (shape % 7);
    const long size = edge + static_cast<long>(detail % 5) - 2;
    return static_cast<size_t>(size < 0 ? 0 : size);
}

using RereadFile = char* (*)(reread_data*);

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

// Polls the record and checks the call.
void PollAndCheck(RereadFile reread, Model& model, reread_data& record, const File& file) {
    events.clear();
    log_lines.clear();
    const int fd_before = record.file_fd;
    errno = 0;
    const char* result = reread(&record);
    const int err = errno;
    CheckPoll(model, {file, fd_before, record, result, err});
}

// Runs one step of the script on the records.
void RunStep(RereadFile reread, Model& model, reread_data records[2]) {
    const uint8_t op = script.Next();
    reread_data& record = records[op & 1];
    File& file = files[op & 1];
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
            PollAndCheck(reread, model, record, file);
            break;
    }
}

// Every descriptor still open is one a record holds: the library left none
// open behind the callers' backs. Then all are closed for the next input.
void CheckNoDescriptorLeft(const reread_data records[2]) {
    for (size_t fd = 0; fd < open_fds.size(); ++fd) {
        const bool held = records[0].file_fd == static_cast<int>(fd) ||
                          records[1].file_fd == static_cast<int>(fd);
        if (open_fds[fd] != -1 && !held) {
            Fault("a descriptor was left open");
        }
        open_fds[fd] = -1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    script = {data, size};
    page = kPages[script.Next() % 4];
    RereadFile reread = nullptr;
    void* copy = LoadFreshLibrary(&reread);
    for (int f = 0; f < 2; ++f) {
        files[f].content = Content(SizeNearAnEdge(), static_cast<uint8_t>(f));
    }
    reread_data records[2] = {{files[0].path.c_str(), -1}, {files[1].path.c_str(), -1}};
    Model model;
    for (int step = 0; step < 48 && script.left > 0; ++step) {
        RunStep(reread, model, records);
    }
    CheckNoDescriptorLeft(records);
    dlclose(copy);
    free(block);
    block = nullptr;
    return 0;
}
