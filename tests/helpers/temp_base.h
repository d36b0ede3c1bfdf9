/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Where the tests and benchmarks keep their scratch files.
#ifndef KELVARO_TESTS_TEMP_BASE_H_
#define KELVARO_TESTS_TEMP_BASE_H_

#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace kelvaro_test {

// The system's temp dir: TMPDIR, else /tmp, else where Android keeps it.
inline std::string TempBase() {
    const char* base = getenv("TMPDIR");
    if (base != nullptr && *base != '\0') {
        return base;
    }
    return access("/tmp", W_OK) == 0 ? "/tmp" : "/data/local/tmp";
}

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_TEMP_BASE_H_
