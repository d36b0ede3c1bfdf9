/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The entry points of a copy of the library whose allocator and page-size
// calls the linker binds here (--wrap), for the fuzz targets: a sanitizer
// owns their allocator, which the program's definitions then cannot take
// (allocator.cpp), and a target's world chooses the page size. Each passes
// the call to the definitions' own, so the copy's calls are counted,
// refused and recorded as the test program's are.
#include <stddef.h>

#include "allocator.h"
#include "interposed.h"
#include "libc_interpose.h"

KELVARO_INTERPOSED void* __wrap_malloc(size_t size) {
    return kelvaro_test::Malloc(size);
}

KELVARO_INTERPOSED void* __wrap_calloc(size_t count, size_t size) {
    return kelvaro_test::Calloc(count, size);
}

KELVARO_INTERPOSED void* __wrap_realloc(void* old, size_t size) {
    return kelvaro_test::Realloc(old, size);
}

KELVARO_INTERPOSED void __wrap_free(void* block) {
    kelvaro_test::Free(block);
}

KELVARO_INTERPOSED int __wrap_getpagesize() {
    kelvaro_test::NotRecorded quiet;
    return kelvaro_test::AnswersInForce().PageSize();
}
