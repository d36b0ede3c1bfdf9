/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// parse_num_from_string: the first number behind a leading run of
// non-digits, saturating at UINT64_MAX; 0 and one line otherwise; the text
// only read, no other call. Every call is judged whole by the statement
// (contract/parse_contract.h); each row also states the value it must give.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "contract/show_call.h"
#include "helpers/judged_call.h"

namespace kelvaro_test {
namespace {

TEST(ParseNum, TableOfTexts) {
    struct Case {
        std::string text;
        uint64_t expected;
        bool logged;
    } cases[] = {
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
        {"x-5", 5, false},        // a sign is part of the skipped run
        {"x+7", 7, false},
        {"a1b2", 1, false},
        {"x\n7", 7, false},
        {"level 0", 0, false},  // a found 0 is no failure
        {"cpu0 12345", 0, false},
        {"MemTotal:       24567908 kB", 24567908, false},
        {"\xff\x80 9", 9, false},  // bytes beyond ASCII are non-digits too
        // Nineteen digits always fit in 64 bits.
        {"x 1000000000000000000", 1000000000000000000u, false},
        {"x 1844674407370955161", 1844674407370955161u, false},
        {"x 9999999999999999999", 9999999999999999999u, false},
        // Twenty digits, below, at and above 2^64.
        {"x 10000000000000000000", 10000000000000000000u, false},
        {"x 12345678901234567890", 12345678901234567890u, false},
        {"x 18446744073709551609", 18446744073709551609u, false},
        {"x 18446744073709551614", UINT64_MAX - 1, false},
        {"max 18446744073709551615", UINT64_MAX, false},
        {"over 18446744073709551616", UINT64_MAX, false},  // saturates
        {"over 18446744073709551619", UINT64_MAX, false},
        {"over 18446744073709551620", UINT64_MAX, false},
        {"over 18446744073709552000", UINT64_MAX, false},
        {"over 19999999999999999999", UINT64_MAX, false},
        {"over 99999999999999999999", UINT64_MAX, false},
        // Leading zeros count for nothing.
        {"x 00000000000000000000", 0, false},
        {"x 09999999999999999999", 9999999999999999999u, false},
        {"x 0000000000000000000018446744073709551614", UINT64_MAX - 1, false},
        {"max 000000000000000000000018446744073709551615", UINT64_MAX, false},
        // Past twenty digits.
        {"over 184467440737095516150", UINT64_MAX, false},
        {"over 99999999999999999999999999 7", UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        const Judged parse = JudgedParse(c.text);
        EXPECT_EQ(parse.verdict, "") << Quoted(c.text);
        EXPECT_EQ(parse.value, c.expected) << Quoted(c.text);
        EXPECT_EQ(LoggedLines(parse).size(), c.logged ? 1u : 0u) << Quoted(c.text);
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
