/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The test program's own definitions of the calls the library makes into
// liblog and the C library. A program's definition comes first for every
// library it loads, so these take the library's calls: its log lines, and
// its preads, which a test can interrupt and count.
//
// A fortified <unistd.h> declares pread as an inline wrapper of its own,
// which the definition below would redefine, so this file alone goes without.
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support.h"

namespace {

std::mutex log_mutex;
std::vector<kelvaro_test::LogLine>& captured() {
    static std::vector<kelvaro_test::LogLine> lines;
    return lines;
}

std::atomic<int> preads_to_interrupt{0};
std::atomic<long> preads_through{0};

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

PreadFn real_pread() {
    // Where a 32-bit build has a 64-bit off_t, pread is the C library's pread64.
    static auto fn = reinterpret_cast<PreadFn>(
        dlsym(RTLD_NEXT, sizeof(off_t) > sizeof(long) ? "pread64" : "pread"));
    return fn;
}

ssize_t counted_pread(int fd, void* buf, size_t count, off_t offset) {
    int left = preads_to_interrupt.load();
    while (left > 0) {
        if (preads_to_interrupt.compare_exchange_weak(left, left - 1)) {
            errno = EINTR;
            return -1;
        }
    }
    ++preads_through;
    return real_pread()(fd, buf, count, offset);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char* tag,
                                                                          const char* fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(log_mutex);
    captured().push_back({prio, tag, text});
    return 1;
}

extern "C" __attribute__((visibility("default"))) ssize_t pread(int fd, void* buf, size_t count,
                                                                off_t offset) {
    return counted_pread(fd, buf, count, offset);
}

// Where the C library's fortified headers turn the library's pread into
// __pread_chk, as bionic's do for a buffer of unknown size, that is the call
// the library imports; it checks the count as the C library's own does.
extern "C" __attribute__((visibility("default"))) ssize_t __pread_chk(int fd, void* buf,
                                                                      size_t count, off_t offset,
                                                                      size_t buf_size) {
    if (count > buf_size) {
        abort();
    }
    return counted_pread(fd, buf, count, offset);
}

namespace kelvaro_test {

std::vector<LogLine> TakeLog() {
    std::lock_guard<std::mutex> lock(log_mutex);
    std::vector<LogLine> lines;
    lines.swap(captured());
    return lines;
}

void InterruptNextPreads(int count) {
    preads_to_interrupt = count;
}

long PreadCalls() {
    return preads_through.load();
}

}  // namespace kelvaro_test
