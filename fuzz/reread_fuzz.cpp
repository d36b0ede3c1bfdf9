/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Fuzzes reread_file against a model of its contract in kelvaro.h.
//
// Each input is a script: a page size, then steps over two records and two
// files: poll a record, change a file's content, close a record as its
// caller would, or put a stale descriptor into it. Every call the library
// makes into the C library (open, pread, close, calloc, realloc,
// getpagesize) comes here, to fakes that serve the files and, as the script
// says call by call, interrupt the call, fail it with one of eight errors,
// read short or refuse the allocation. After each poll the model walks the
// calls the library made and checks them and the result against the
// contract.
//
// The shared buffer outlives a call, so every input loads a fresh copy of
// the library (built uninstrumented, its calls bound here by the linker's
// --wrap) and unloads it at the end: a crash reproduces from its input
// alone.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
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

// The script, read a byte at a time; past its end every call succeeds.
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

constexpr int kErrors[] = {EIO, EAGAIN, EBADF, ENOENT, EACCES, EISDIR, ENODEV, EBUSY};

// What the library did, call by call, as the fakes saw it.
struct Event {
    enum Kind { kCalloc, kRealloc, kOpen, kPread, kClose };
    Event(Kind k, long x, long y = 0, long z = 0) : kind(k), a(x), b(y), c(z) {}
    Kind kind;
    long a = 0;       // calloc, realloc: size; open: flags; pread, close: fd
    long b = 0;       // pread: count
    long c = 0;       // pread: offset
    long result = 0;  // open: fd; pread: bytes; allocations: 1 or 0
    int err = 0;      // the errno a failed call left
    std::string path;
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

// Decides one call's fate: 0 succeeds, EINTR interrupts it, else an errno.
int Fate() {
    const uint8_t b = script.Next();
    if (b < 0x20) {
        return EINTR;
    }
    if (b < 0x30) {
        return kErrors[b % 8];
    }
    return 0;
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

namespace {

// Keeps an allocation the library asked for; the script refuses it (errno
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

KELVARO_FAKE void* __wrap_calloc(size_t count, size_t size) {
    if (Refused(Event(Event::kCalloc, static_cast<long>(count * size)), 0x10)) {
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
    if (Refused(Event(Event::kRealloc, static_cast<long>(size)), 0x20)) {
        return nullptr;
    }
    return block = realloc(old, size);
}

KELVARO_FAKE int __wrap_open(const char* path, int flags, ...) {
    Event e(Event::kOpen, flags);
    e.path = path;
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
    Event e(Event::kPread, fd, static_cast<long>(count), static_cast<long>(offset));
    const int fate = Fate();
    const bool open = fd >= 0 && static_cast<size_t>(fd) < open_fds.size() && open_fds[fd] != -1;
    e.err = !open ? EBADF : fate;
    if (e.err != 0) {
        e.result = -1;
        Record(e);
        errno = e.err;
        return -1;
    }
    const std::string& content = files[open_fds[fd]].content;
    size_t n = offset < static_cast<off_t>(content.size()) ? content.size() - offset : 0;
    n = n < count ? n : count;
    const uint8_t shorter = script.Next();
    if (n > 1 && shorter < 0x40) {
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
    Event e(Event::kClose, fd);
    const bool open = fd >= 0 && static_cast<size_t>(fd) < open_fds.size() && open_fds[fd] != -1;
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

// The contract, as the model keeps it: the capacity (0 before the first
// call) and whether the buffer exists.
struct Model {
    long capacity = 0;
    bool allocated = false;
};

// Checks one reread_file call: the calls it made (events), what it
// returned, errno, the record after it and the lines it logged.
void CheckPoll(Model& m, const File& file, int fd_before, const reread_data& record,
               const char* result, int err) {
    size_t i = 0;
    auto next = [&](Event::Kind kind, const char* what) -> const Event& {
        if (i == events.size() || events[i].kind != kind) {
            Fault(what);
        }
        return events[i++];
    };
    auto end = [&](std::vector<std::string> lines) {
        if (i != events.size()) {
            Fault("a call the contract does not make");
        }
        if (log_lines != lines) {
            Fault(("logged other lines than " + (lines.empty() ? "none" : lines[0])).c_str());
        }
    };
    if (m.capacity == 0) {
        m.capacity = page;
    }
    if (!m.allocated) {
        const Event& e = next(Event::kCalloc, "no allocation of the buffer");
        if (e.a != m.capacity) {
            Fault("the buffer is not allocated at the page size");
        }
        if (e.result == 0) {
            if (result != nullptr || record.file_fd != fd_before) {
                Fault("a failed first allocation did not return null with the record untouched");
            }
            return end({"buf allocation failed"});
        }
        m.allocated = true;
    }
    int fd = fd_before;
    if (fd == -1) {
        const Event* e = &next(Event::kOpen, "a closed record was not opened");
        while (e->err == EINTR) {
            e = &next(Event::kOpen, "an interrupted open was not repeated");
        }
        if (e->a != (O_RDONLY | O_CLOEXEC) || e->path != file.path) {
            Fault("the open is not of the record's path with O_RDONLY | O_CLOEXEC alone");
        }
        if (e->err != 0) {
            if (result != nullptr || record.file_fd != -1 || err != e->err) {
                Fault("a failed open did not return null, errno the open's and file_fd -1");
            }
            return end({file.path + " open: " + strerror(e->err)});
        }
        fd = static_cast<int>(e->result);
    }
    for (;;) {
        // One pass: from offset 0, each pread asks for the room left.
        long count = 0;
        for (long room = m.capacity - 1; room > 0;) {
            const Event& e =
                next(Event::kPread, "a pass stopped before end of file or a full buffer");
            if (e.a != fd || e.c != count || e.b != room) {
                Fault(
                    "a pread not of the record's descriptor, at the count read, for the room left");
            }
            if (e.err == EINTR) {
                continue;
            }
            if (e.err != 0) {
                const Event& c = next(Event::kClose, "a failed read did not close the descriptor");
                if (c.a != fd || result != nullptr || record.file_fd != -1 || err != e.err) {
                    Fault(
                        "a failed read did not close its descriptor, return null and set file_fd "
                        "-1");
                }
                return end({file.path + " read: " + strerror(e.err)});
            }
            if (e.result == 0) {
                break;
            }
            count += e.result;
            room -= e.result;
        }
        if (count < m.capacity - 1) {
            // The snapshot fits with a byte to spare: the text, whole, and a NUL.
            if (result == nullptr || result != block || record.file_fd != fd ||
                memcmp(result, file.content.data(), static_cast<size_t>(count)) != 0 ||
                result[count] != '\0' || static_cast<size_t>(count) != file.content.size()) {
                Fault("a fitting snapshot was not returned whole and NUL-terminated");
            }
            return end({});
        }
        const Event& g = next(Event::kRealloc, "a full pass did not grow the buffer");
        if (g.a != 2 * m.capacity) {
            Fault("the buffer did not double");
        }
        if (g.result == 0) {
            if (result != nullptr || err != ENOMEM || record.file_fd != fd) {
                Fault("a failed growth did not return null with ENOMEM, the descriptor kept");
            }
            return end({});
        }
        m.capacity *= 2;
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
// or take two bytes, or one of its own.
size_t SizeNearAnEdge() {
    const uint8_t shape = script.Next();
    const uint8_t detail = script.Next();
    if (shape < 0x40) {
        return detail;
    }
    const long edge = static_cast<long>(page) << (shape % 7);
    const long size = edge + static_cast<long>(detail % 5) - 2;
    return static_cast<size_t>(size < 0 ? 0 : size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    script = {data, size};
    static const int kPages[] = {8, 16, 64, 4096};
    page = kPages[script.Next() % 4];
    void* copy = dlopen(KELVARO_REREAD_COPY, RTLD_NOW | RTLD_LOCAL);
    if (copy == nullptr) {
        Fault(dlerror());
    }
    auto reread =
        reinterpret_cast<char* (*)(reread_data*)>(dlsym(copy, "_Z11reread_fileP11reread_data"));
    if (reread == nullptr) {
        Fault("the copy has no reread_file");
    }
    for (int f = 0; f < 2; ++f) {
        files[f].content = Content(SizeNearAnEdge(), static_cast<uint8_t>(f));
    }
    reread_data records[2] = {{files[0].path.c_str(), -1}, {files[1].path.c_str(), -1}};
    Model model;
    for (int step = 0; step < 48 && script.left > 0; ++step) {
        const uint8_t op = script.Next();
        reread_data& record = records[op & 1];
        const File& file = files[op & 1];
        switch ((op >> 1) % 8) {
            case 0:
                files[op & 1].content = Content(SizeNearAnEdge(), op);
                break;
            case 1:  // the caller stops polling and closes the descriptor
                if (record.file_fd != -1) {
                    __wrap_close(record.file_fd);
                    record.file_fd = -1;
                }
                break;
            case 2:  // a descriptor that is not open
                if (record.file_fd == -1) {
                    record.file_fd = 40 + op % 8;
                }
                break;
            default: {
                events.clear();
                log_lines.clear();
                const int fd_before = record.file_fd;
                errno = 0;
                const char* result = reread(&record);
                const int err = errno;
                CheckPoll(model, file, fd_before, record, result, err);
                break;
            }
        }
    }
    // Open are exactly the descriptors the records hold.
    for (size_t fd = 0; fd < open_fds.size(); ++fd) {
        const bool held = records[0].file_fd == static_cast<int>(fd) ||
                          records[1].file_fd == static_cast<int>(fd);
        if ((open_fds[fd] != -1) != held) {
            Fault(held ? "a record holds a closed descriptor" : "a descriptor was left open");
        }
        open_fds[fd] = -1;
    }
    dlclose(copy);
    free(block);
    block = nullptr;
    return 0;
}
