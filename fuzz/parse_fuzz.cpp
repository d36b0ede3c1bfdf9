/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Checks every parse_num_from_string call against its statement of the
// contract (tests/contract/parse_contract.h): the value, the line or none,
// the text unchanged, no other call it could see; and, as a second opinion
// written otherwise, against sscanf("%*[^0-9]%llu") wherever the number fits
// in 64 bits, and against saturation at UINT64_MAX beyond.
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../tests/contract/parse_contract.h"
#include "kelvaro.h"

namespace {

// The lines the library logged during one input, as the statement reads
// them.
std::vector<kelvaro_test::CallEvent> logged;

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

extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char* tag,
                                                                          const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list again;
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    vsnprintf(&text[0], text.size() + 1, fmt, again);
    va_end(again);
    kelvaro_test::CallEvent e;
    e.kind = kelvaro_test::CallEvent::kLog;
    e.flags = prio;
    e.path = tag;
    e.data = text;
    logged.push_back(e);
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The caller's memory: the input, a NUL behind it; the text ends at the
    // first NUL, and the statement checks the bytes after it too.
    std::string text(reinterpret_cast<const char*>(data), size);
    kelvaro_test::ParseCall call;
    call.before.assign(text.c_str(), size + 1);
    logged.clear();
    call.result = parse_num_from_string(&text[0]);
    call.after.assign(text.c_str(), size + 1);
    const std::string broken = kelvaro_test::CheckParse(call, logged);
    if (!broken.empty()) {
        fprintf(stderr, "parse_fuzz: %s\n", broken.c_str());
        abort();
    }

    unsigned long long scanned = 0;
    int stored = sscanf(text.c_str(), "%*[^0-9]%llu", &scanned);
    if (stored != 1) {
        if (call.result != 0 || logged.size() != 1) {
            abort();
        }
        return 0;
    }
    if (!logged.empty()) {
        abort();
    }
    const char* digits = text.c_str() + strcspn(text.c_str(), "0123456789");
    uint64_t expected = Fits(digits) ? scanned : UINT64_MAX;
    if (call.result != expected) {
        fprintf(stderr, "'%s': got %llu, expected %llu\n", text.c_str(),
                static_cast<unsigned long long>(call.result),
                static_cast<unsigned long long>(expected));
        abort();
    }
    return 0;
}
