/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// How the test program defines a function of the C library or liblog in
// place of theirs: with C linkage, exported, so that the dynamic linker binds
// the library's calls to it, as a program's definition comes first.
#ifndef KELVARO_TESTS_INTERPOSED_H_
#define KELVARO_TESTS_INTERPOSED_H_

#define KELVARO_INTERPOSED extern "C" __attribute__((visibility("default")))

// glibc declares its string and allocator functions noexcept in C++, with
// __THROW; bionic declares them without.
#ifndef __THROW
#define __THROW
#endif

#endif  // KELVARO_TESTS_INTERPOSED_H_
