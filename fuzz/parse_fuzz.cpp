/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Checks parse_num_from_string against sscanf("%*[^0-9]%llu") wherever the
// number fits in 64 bits, and against saturation at UINT64_MAX beyond.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kelvaro.h"

namespace {

int logged = 0;

// Whether the first run of digits, with its leading zeros dropped, stays
// within 18446744073709551615.
bool Fits(const char* digits) {
    while (*digits == '0') {
        ++digits;
    }
    size_t len = strspn(digits, "0123456789");
    static const char kMax[] = "18446744073709551615";
    return len < sizeof(kMax) - 1 || (len == sizeof(kMax) - 1 && strncmp(digits, kMax, len) <= 0);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int __android_log_print(int, const char*,
                                                                          const char*, ...) {
    ++logged;
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated by c_str()
    const std::string before = text;
    logged = 0;
    uint64_t got = parse_num_from_string(text.data());
    if (text != before) {
        abort();  // the text is only read
    }

    unsigned long long scanned = 0;
    int stored = sscanf(text.c_str(), "%*[^0-9]%llu", &scanned);
    if (stored != 1) {
        if (got != 0 || logged != 1) {
            abort();
        }
        return 0;
    }
    if (logged != 0) {
        abort();
    }
    const char* digits = text.c_str() + strcspn(text.c_str(), "0123456789");
    uint64_t expected = Fits(digits) ? scanned : UINT64_MAX;
    if (got != expected) {
        fprintf(stderr, "'%s': got %llu, expected %llu\n", text.c_str(),
                static_cast<unsigned long long>(got), static_cast<unsigned long long>(expected));
        abort();
    }
    return 0;
}
