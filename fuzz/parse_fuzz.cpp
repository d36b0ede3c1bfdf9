/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Checks every parse_num_from_string call against its statement of the
// contract (tests/contract/parse_contract.h), made and judged as the suite's
// table makes its calls (tests/helpers/judged_call.h): the value, the line
// or none, the text unchanged, no other call it could see; and, as a second opinion
// written otherwise, against sscanf("%*[^0-9]%llu") wherever the number fits
// in 64 bits, and against saturation at UINT64_MAX beyond.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "../tests/helpers/judged_call.h"
#include "kelvaro.h"

namespace {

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The caller's memory: the input, a NUL behind it; the text ends at the
    // first NUL, and the statement checks the bytes after it too.
    std::string text(reinterpret_cast<const char*>(data), size);
    const kelvaro_test::Judged call = kelvaro_test::JudgedParse(&text[0], size + 1);
    if (!call.verdict.empty()) {
        fprintf(stderr, "parse_fuzz: %s\n", call.verdict.c_str());
        abort();
    }
    const size_t logged = kelvaro_test::LoggedLines(call).size();

    unsigned long long scanned = 0;
    int stored = sscanf(text.c_str(), "%*[^0-9]%llu", &scanned);
    if (stored != 1) {
        if (call.value != 0 || logged != 1) {
            abort();
        }
        return 0;
    }
    if (logged != 0) {
        abort();
    }
    const char* digits = text.c_str() + strcspn(text.c_str(), "0123456789");
    uint64_t expected = Fits(digits) ? scanned : UINT64_MAX;
    if (call.value != expected) {
        fprintf(stderr, "'%s': got %llu, expected %llu\n", text.c_str(),
                static_cast<unsigned long long>(call.value),
                static_cast<unsigned long long>(expected));
        abort();
    }
    return 0;
}
