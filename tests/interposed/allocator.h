/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The allocator's calls as the test program and the probe take them
// (allocator.cpp): counted, and refused past a limit, where glibc's
// allocator serves the process without a sanitizer's in between.
#ifndef KELVARO_TESTS_ALLOCATOR_H_
#define KELVARO_TESTS_ALLOCATOR_H_

#include <errno.h>
#include <stddef.h>

namespace kelvaro_test {

// Whether this process counts, and can refuse, its allocations.
bool AllocationsCounted();

// Calls of malloc, calloc and realloc made in this process so far, where
// they are counted.
long Allocations();

// The largest single request made of malloc, calloc or realloc since the
// last ForgetLargestRequest (or the start), refused ones included, where
// allocations are counted; 0 elsewhere.
size_t LargestRequest();
void ForgetLargestRequest();

// The allocator's calls as the definitions take them: counted, refused
// past the limit (with its errno) or by the answers in force (ENOMEM), and
// recorded. Free is recorded only: the library never frees its buffer, and
// the block stays for the statement to judge the call that freed it.
void* Malloc(size_t size);
void* Calloc(size_t count, size_t size);
void* Realloc(void* old, size_t size);
void Free(void* block);

// From now on, malloc, calloc and realloc refuse (null, errno err) any
// request for more than `most` bytes, where allocations are counted; SIZE_MAX
// lifts the limit. ENOMEM is what an allocator short of memory gives; the
// tables refuse with kAllocatorRefusal, an errno no library would choose
// itself, so that the errno a caller sees shows whose it is.
void RefuseAllocationsAbove(size_t most, int err = ENOMEM);

// The errno the tables' refusals carry: not ENOMEM, and nothing an
// allocator or the library would set on its own ("Level 3 halted").
constexpr int kAllocatorRefusal = EL3HLT;

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_ALLOCATOR_H_
