/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The program's own malloc, calloc and realloc, which take the library's
// calls as they take every other: counted on their way to glibc's allocator,
// and refused past a limit, where no address-space limit can refuse them (a
// 64-bit guest under qemu-user, which applies no RLIMIT_AS), or where the
// answers in force refuse them. A copy of the library whose allocator calls
// are bound to the fuzz targets' entry points (wrapped.cpp) comes here too,
// where a sanitizer owns the allocator.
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

// Weak: the probe links no recorder, and no answers.
namespace kelvaro_test {
void Record(const CallEvent& event) __attribute__((weak));
bool RefusedByAnswers(CallEvent::Kind kind, size_t size) __attribute__((weak));
}  // namespace kelvaro_test

#if KELVARO_COUNTS_ALLOCATIONS
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
#endif

namespace {

std::atomic<long> allocations{0};
std::atomic<size_t> most_bytes{SIZE_MAX};
std::atomic<int> refusal_err{ENOMEM};
std::atomic<size_t> largest{0};

using kelvaro_test::CallEvent;

// Counts the call, keeps the largest request, and tells whether it asks for
// more than the limit (errno the limit's), or the answers in force refuse it
// (ENOMEM).
bool Refused(CallEvent::Kind kind, size_t size) {
    ++allocations;
    for (size_t was = largest.load(); size > was && !largest.compare_exchange_weak(was, size);) {
    }
    if (size > most_bytes.load(std::memory_order_relaxed)) {
        errno = refusal_err.load(std::memory_order_relaxed);
        return true;
    }
    if (&kelvaro_test::RefusedByAnswers != nullptr && kelvaro_test::RefusedByAnswers(kind, size)) {
        errno = ENOMEM;
        return true;
    }
    return false;
}

// Records a call of the allocator, where the program records calls
// (libc_interpose.cpp); the probe, which has no recordings, does not.
void Recorded(CallEvent::Kind kind, const void* old, size_t size, void* block, size_t element = 0) {
    if (&kelvaro_test::Record == nullptr) {
        return;
    }
    const int err = errno;
    CallEvent e;
    e.kind = kind;
    e.buf = old;
    e.count = size;
    e.element = element;
    e.returned = block;
    e.err = block == nullptr && kind != CallEvent::kFree ? err : 0;
    kelvaro_test::Record(e);
    errno = err;
}

// The allocator beneath the program's definitions.
void* PlainMalloc(size_t size) {
#if KELVARO_COUNTS_ALLOCATIONS
    return __libc_malloc(size);
#else
    return malloc(size);
#endif
}

void* PlainCalloc(size_t count, size_t size) {
#if KELVARO_COUNTS_ALLOCATIONS
    return __libc_calloc(count, size);
#else
    return calloc(count, size);
#endif
}

void* PlainRealloc(void* old, size_t size) {
#if KELVARO_COUNTS_ALLOCATIONS
    return __libc_realloc(old, size);
#else
    return realloc(old, size);
#endif
}

}  // namespace

namespace kelvaro_test {

void* Malloc(size_t size) {
    void* block = Refused(CallEvent::kMalloc, size) ? nullptr : PlainMalloc(size);
    Recorded(CallEvent::kMalloc, nullptr, size, block);
    return block;
}

void* Calloc(size_t count, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        total = SIZE_MAX;
    }
    void* block = Refused(CallEvent::kCalloc, total) ? nullptr : PlainCalloc(count, size);
    Recorded(CallEvent::kCalloc, nullptr, total, block, size);
    return block;
}

void* Realloc(void* old, size_t size) {
    void* block = Refused(CallEvent::kRealloc, size) ? nullptr : PlainRealloc(old, size);
    Recorded(CallEvent::kRealloc, old, size, block);
    return block;
}

void Free(void* block) {
    Recorded(CallEvent::kFree, block, 0, nullptr);
}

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

void RefuseAllocationsAbove(size_t most, int err) {
    refusal_err = err;
    most_bytes = most;
}

}  // namespace kelvaro_test

#if KELVARO_COUNTS_ALLOCATIONS
KELVARO_INTERPOSED void* malloc(size_t size) __THROW {
    return kelvaro_test::Malloc(size);
}

KELVARO_INTERPOSED void* calloc(size_t count, size_t size) __THROW {
    return kelvaro_test::Calloc(count, size);
}

KELVARO_INTERPOSED void* realloc(void* old, size_t size) __THROW {
    return kelvaro_test::Realloc(old, size);
}
#endif
