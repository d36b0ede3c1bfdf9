/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Text parsing: a labelled number out of a text.
#include <stdint.h>

#include "frame.h"
#include "kelvaro.h"

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// Takes what a scan with "%*[^0-9]%llu" takes: a run of one or more
// non-digits, then the digits up to the first non-digit. Scanned by hand so
// that digits past 64 bits have a defined result.
uint64_t parse_num_from_string(char* str) {
    const char* p = str;
    while (*p != '\0' && !is_digit(*p)) {
        ++p;
    }
    if (p == str || *p == '\0') {
        KELVARO_LOG_ERROR("Error occured when parsing: %s Exiting parse function...", str);
        return 0;
    }
    // Nineteen digits always fit in 64 bits; only a longer run needs checks.
    uint64_t value = 0;
    const char* digits = p;
    for (; is_digit(*p) && p - digits < 19; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    for (; is_digit(*p); ++p) {
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<uint64_t>(*p - '0'), &value)) {
            return kelvaro::kParseSaturation;
        }
    }
    return value;
}
