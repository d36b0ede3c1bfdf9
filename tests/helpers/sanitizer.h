/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Which sanitizer this build runs under, said once for every helper and test.
// GCC says so with __SANITIZE_*__, clang with __has_feature.
#ifndef KELVARO_TESTS_SANITIZER_H_
#define KELVARO_TESTS_SANITIZER_H_

#if defined(__has_feature)
#define KELVARO_HAS_FEATURE(feature) __has_feature(feature)
#else
#define KELVARO_HAS_FEATURE(feature) 0
#endif

// ThreadSanitizer maps its shadow memory as a call first touches a range.
#if defined(__SANITIZE_THREAD__) || KELVARO_HAS_FEATURE(thread_sanitizer)
#define KELVARO_THREAD_SANITIZER 1
#else
#define KELVARO_THREAD_SANITIZER 0
#endif

// A sanitizer that brings an allocator of its own: the C library's cannot be
// reached beneath it, and it aborts once no memory can be mapped.
#if KELVARO_THREAD_SANITIZER || defined(__SANITIZE_ADDRESS__) ||                 \
    defined(__SANITIZE_HWADDRESS__) || KELVARO_HAS_FEATURE(address_sanitizer) || \
    KELVARO_HAS_FEATURE(hwaddress_sanitizer) || KELVARO_HAS_FEATURE(memory_sanitizer)
#define KELVARO_SANITIZER_ALLOCATOR 1
#else
#define KELVARO_SANITIZER_ALLOCATOR 0
#endif

namespace kelvaro_test {

constexpr bool kUnderThreadSanitizer = KELVARO_THREAD_SANITIZER;
constexpr bool kUnderSanitizerAllocator = KELVARO_SANITIZER_ALLOCATOR;

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_SANITIZER_H_
