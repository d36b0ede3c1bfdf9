/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// parse_num_from_string: the first number behind a leading run of
// non-digits, saturating at kParseSaturation; 0 and one line otherwise; the text
// only read, no other call. Every call is judged whole by the statement
// (contract/parse_contract.h); each row also states the value it must give.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "contract/contract_numbers.h"
#include "contract/show_call.h"
#include "helpers/judged_call.h"

namespace kelvaro_test {
namespace {

// The decimal digits of n + k, carried past 64 bits where they must be.
std::string DecimalPlus(uint64_t n, unsigned k) {
    std::string digits = std::to_string(n);
    unsigned carry = k;
    for (size_t i = digits.size(); i > 0 && carry > 0; --i) {
        carry += static_cast<unsigned>(digits[i - 1] - '0');
        digits[i - 1] = static_cast<char>('0' + carry % 10);
        carry /= 10;
    }
    return (carry > 0 ? std::to_string(carry) : std::string()) + digits;
}

// The rows about the saturation value: its digits and a digit less, at it,
// below it and past it, by one and far, with leading zeros of any length.
std::vector<std::pair<std::string, uint64_t>> SaturationRows() {
    const uint64_t max = kParseSaturation;
    const size_t d = std::to_string(max).size();
    uint64_t power = 1;  // the least number of d digits
    for (size_t i = 1; i < d; ++i) {
        power *= 10;
    }
    const std::string zeros(d, '0');
    const std::string nines(d, '9');
    std::string mixed;  // 1234567890..., as many digits, below it
    uint64_t mixed_value = 0;
    while (mixed.size() < d) {
        const unsigned digit = static_cast<unsigned>((mixed.size() + 1) % 10);
        mixed += static_cast<char>('0' + digit);
        mixed_value = mixed_value * 10 + digit;
    }
    return {
        // A digit less than the saturation value's always fits.
        {"x " + std::to_string(power / 10), power / 10},
        {"x " + std::to_string(max / 10), max / 10},
        {"x " + nines.substr(1), power - 1},
        // As many digits, below, at and above it.
        {"x " + std::to_string(power), power},
        {"x " + mixed, mixed_value},
        {"x " + std::to_string(max - 6), max - 6},
        {"x " + std::to_string(max - 1), max - 1},
        {"max " + std::to_string(max), max},
        {"over " + DecimalPlus(max, 1), max},  // saturates
        {"over " + DecimalPlus(max, 4), max},
        {"over " + DecimalPlus(max, 5), max},
        {"over " + DecimalPlus(max, 385), max},
        {"over 1" + nines.substr(1), max},
        {"over " + nines, max},
        // Leading zeros count for nothing, however many.
        {"x " + zeros, 0},
        {"x 0" + nines.substr(1), power - 1},
        {"x " + zeros + std::to_string(max - 1), max - 1},
        {"max 00" + zeros + std::to_string(max), max},
        {"x " + std::string(kFarLength, '0') + std::to_string(max - 1), max - 1},
        {"x " + std::string(kFarLength, '0') + DecimalPlus(max, 1), max},
        {"x " + std::string(kBeyondAnyBuffer, '0') + std::to_string(max - 1), max - 1},
        {"x " + std::string(kBeyondAnyBuffer, '0') + DecimalPlus(max, 1), max},
        // Past its digits, by one and far.
        {"over " + std::to_string(max) + "0", max},
        {"over " + nines + "999999 7", max},
        {"over " + std::string(kFarLength, '9'), max},
        {"over " + std::string(kBeyondAnyBuffer, '9'), max},
    };
}

TEST(ParseNum, TableOfTexts) {
    struct Case {
        std::string text;
        uint64_t expected;
        bool logged;
    };
    const std::string far(kFarLength, 'x');
    const std::string beyond(kBeyondAnyBuffer, 'x');
    std::vector<Case> cases = {
        {"value: 42 units", 42, false},  // only the first number counts
        {"42", 0, true},                 // no leading non-digit
        {"42 kB", 0, true},
        {"42\n", 0, true},
        {" 42", 42, false},
        {"abc", 0, true},  // no digit
        {"MemTotal: kB\n", 0, true},
        {"a\nb", 0, true},  // a multi-line text is logged whole
        {"", 0, true},
        {{"x\0 5", 4}, 0, true},  // the text ends at its NUL
        {{"\0 7", 3}, 0, true},   // an empty text ends before it starts
        {"x-5", 5, false},        // a sign is part of the skipped run
        {"x+7", 7, false},
        {"a1b2", 1, false},
        {"x\n7", 7, false},
        {"level 0", 0, false},  // a found 0 is no failure
        {"cpu0 12345", 0, false},
        {"MemTotal:       24567908 kB", 24567908, false},
        {"\xff\x80 9", 9, false},  // bytes beyond ASCII are non-digits too
        // A label of any length; a failure's text of any length, logged whole.
        {far + " 42", 42, false},
        {std::string(kFarLength, '\xff') + "7", 7, false},
        {far, 0, true},
        {"4" + far, 0, true},
        {far + "\n" + far, 0, true},
        {beyond + " 42", 42, false},
        {std::string(kBeyondAnyBuffer, '\xff') + "7", 7, false},
        {beyond, 0, true},
        {"4" + beyond, 0, true},
    };
    for (const auto& [text, value] : SaturationRows()) {
        cases.push_back({text, value, false});
    }
    for (const Case& c : cases) {
        const Judged parse = JudgedParse(c.text);
        EXPECT_EQ(parse.verdict, "") << Quoted(c.text);
        EXPECT_EQ(parse.value, c.expected) << Quoted(c.text);
        EXPECT_EQ(LoggedLines(parse).size(), c.logged ? 1u : 0u) << Quoted(c.text);
    }
}

// A long-lived caller fails to parse for years: every failure of a run far
// past any counter a library could keep logs its own line, whichever way the
// text fails.
TEST(ParseNum, EveryFailureOfALongRunLogsItsLine) {
    const char* const failing[] = {"42 kB", "MemTotal: kB\n", ""};
    for (int i = 0; i < kCallsBeyondAnyCounter; ++i) {
        const char* text = failing[i % 3];
        const Judged parse = JudgedParse(text);
        if (!parse.verdict.empty()) {
            ADD_FAILURE() << "call " << i + 1 << " of " << kCallsBeyondAnyCounter << ", "
                          << Quoted(text) << ": " << parse.verdict;
            break;
        }
    }
}

TEST(ParseNum, ReadsTextInReadOnlyMemory) {
    const size_t page = static_cast<size_t>(getpagesize());
    void* mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    const struct {
        const char* text;
        uint64_t value;
    } cases[] = {{"temp=45123", 45123}, {"no number here", 0}};
    for (const auto& c : cases) {
        strcpy(static_cast<char*>(mem), c.text);
        ASSERT_EQ(mprotect(mem, page, PROT_READ), 0);
        const Judged parse = JudgedParse(static_cast<char*>(mem), page);
        EXPECT_EQ(parse.verdict, "") << c.text;
        EXPECT_EQ(parse.value, c.value) << c.text;
        ASSERT_EQ(mprotect(mem, page, PROT_READ | PROT_WRITE), 0);
    }
    munmap(mem, page);
}

}  // namespace
}  // namespace kelvaro_test
