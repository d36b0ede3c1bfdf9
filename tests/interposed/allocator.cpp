/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The program's own malloc, calloc and realloc, which take the library's
// calls as they take every other: counted on their way to glibc's allocator,
// and refused past a limit, where no address-space limit can refuse them (a
// 64-bit guest under qemu-user, which applies no RLIMIT_AS).
#include "allocator.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>

#include "../helpers/sanitizer.h"
#include "interposed.h"
#include "libc_interpose.h"

// Only glibc's allocator can be reached beneath the program's definitions,
// and not where a sanitizer brings its own.
#if defined(__GLIBC__) && !KELVARO_SANITIZER_ALLOCATOR
#define KELVARO_COUNTS_ALLOCATIONS 1
#else
#define KELVARO_COUNTS_ALLOCATIONS 0
#endif

namespace {
std::atomic<long> allocations{0};
std::atomic<size_t> most_bytes{SIZE_MAX};
std::atomic<size_t> largest{0};
}  // namespace

#if KELVARO_COUNTS_ALLOCATIONS
// Weak: the probe links no recorder.
namespace kelvaro_test {
void Record(const CallEvent& event) __attribute__((weak));
}  // namespace kelvaro_test

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

namespace {

// Counts the call, keeps the largest request, and tells whether it asks for
// more than the limit.
bool Refused(size_t size) {
    ++allocations;
    for (size_t was = largest.load(); size > was && !largest.compare_exchange_weak(was, size);) {
    }
    if (size <= most_bytes.load(std::memory_order_relaxed)) {
        return false;
    }
    errno = ENOMEM;
    return true;
}

// The test program records the allocations a recording asks for
// (libc_interpose.cpp); the probe, which has no recordings, does not.
void Recorded(kelvaro_test::CallEvent::Kind kind, const void* old, size_t size, void* block,
              size_t element = 0) {
    if (&kelvaro_test::Record == nullptr) {
        return;
    }
    const int err = errno;
    kelvaro_test::CallEvent e;
    e.kind = kind;
    e.buf = old;
    e.count = size;
    e.element = element;
    e.returned = block;
    e.err = block == nullptr ? err : 0;
    kelvaro_test::Record(e);
    errno = err;
}

}  // namespace

KELVARO_INTERPOSED void* malloc(size_t size) __THROW {
    void* block = Refused(size) ? nullptr : __libc_malloc(size);
    Recorded(kelvaro_test::CallEvent::kMalloc, nullptr, size, block);
    return block;
}

KELVARO_INTERPOSED void* calloc(size_t count, size_t size) __THROW {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        total = SIZE_MAX;
    }
    void* block = Refused(total) ? nullptr : __libc_calloc(count, size);
    Recorded(kelvaro_test::CallEvent::kCalloc, nullptr, total, block, size);
    return block;
}

KELVARO_INTERPOSED void* realloc(void* old, size_t size) __THROW {
    void* block = Refused(size) ? nullptr : __libc_realloc(old, size);
    Recorded(kelvaro_test::CallEvent::kRealloc, old, size, block);
    return block;
}
#endif

namespace kelvaro_test {

bool AllocationsCounted() {
    return KELVARO_COUNTS_ALLOCATIONS;
}

long Allocations() {
    return allocations.load();
}

size_t LargestRequest() {
    return largest.load();
}

void ForgetLargestRequest() {
    largest = 0;
}

void RefuseAllocationsAbove(size_t most) {
    most_bytes = most;
}

}  // namespace kelvaro_test
