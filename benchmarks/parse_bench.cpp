/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// parse_num_from_string against sscanf with its format and a bare digit loop.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "kelvaro.h"
#include "ratio_reporter.h"

namespace {

// The least any parser must do: skip to the first digit, accumulate digits.
// Kept out of line, as a parser behind a call is.
__attribute__((noinline)) uint64_t DigitLoop(const char* p) {
    while (*p != '\0' && (*p < '0' || *p > '9')) {
        ++p;
    }
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    return value;
}

void Library(benchmark::State& state, std::string text) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(parse_num_from_string(text.data()));
    }
}

void Sscanf(benchmark::State& state, std::string text) {
    for (auto _ : state) {
        unsigned long long value = 0;
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(sscanf(text.c_str(), "%*[^0-9]%llu", &value));
        benchmark::DoNotOptimize(value);
    }
}

void Loop(benchmark::State& state, std::string text) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(DigitLoop(text.c_str()));
    }
}

const int kRegistered = [] {
    struct Text {
        const char* label;
        const char* text;
    } texts[] = {
        {"meminfo", "MemTotal:       24567908 kB"}, {"temp", "temp=45123"}, {"cpu", "cpu0 12345"}};
    for (const Text& t : texts) {
        std::string label = t.label;
        benchmark::RegisterBenchmark(("parse/" + label).c_str(), Library, std::string(t.text));
        benchmark::RegisterBenchmark(("sscanf/" + label).c_str(), Sscanf, std::string(t.text));
        benchmark::RegisterBenchmark(("digit_loop/" + label).c_str(), Loop, std::string(t.text));
        kelvaro_bench::AddRatio({"parse/" + label, "digit_loop/" + label, "<= 2"});
        kelvaro_bench::AddRatio({"sscanf/" + label, "parse/" + label, ""});
    }
    return 0;
}();

}  // namespace
