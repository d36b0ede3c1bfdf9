/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// parse_num_from_string: the first number behind a leading run of non-digits.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>

#include <string>

#include "helpers/log_capture.h"
#include "kelvaro.h"

namespace kelvaro_test {
namespace {

TEST(ParseNum, TableOfTexts) {
    struct Case {
        const char* text;
        uint64_t expected;
        bool logged;
    } cases[] = {
        {"value: 42 units", 42, false},  // only the first number counts
        {"42", 0, true},                 // no leading non-digit
        {" 42", 42, false},
        {"abc", 0, true},  // no digit
        {"", 0, true},
        {"x-5", 5, false},  // a sign is part of the skipped run
        {"x+7", 7, false},
        {"a1b2", 1, false},
        {"level 0", 0, false},  // a found 0 is no failure
        {"MemTotal:       24567908 kB", 24567908, false},
        {"\xff\x80 9", 9, false},  // bytes beyond ASCII are non-digits too
        {"max 18446744073709551615", UINT64_MAX, false},
        {"max 000000000000000000000018446744073709551615", UINT64_MAX, false},
        {"over 18446744073709551616", UINT64_MAX, false},  // saturates
        {"over 99999999999999999999999999 7", UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        TakeLog();
        std::string text = c.text;
        EXPECT_EQ(parse_num_from_string(text.data()), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(text, c.text) << "the text is only read";
        std::vector<LogLine> expected_log;
        if (c.logged) {
            expected_log.push_back(
                ErrorLine("Error occured when parsing: " + text + " Exiting parse function..."));
        }
        EXPECT_EQ(TakeLog(), expected_log) << '"' << c.text << '"';
    }
}

TEST(ParseNum, ReadsTextInReadOnlyMemory) {
    const size_t page = static_cast<size_t>(getpagesize());
    void* mem = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    strcpy(static_cast<char*>(mem), "temp=45123");
    ASSERT_EQ(mprotect(mem, page, PROT_READ), 0);
    EXPECT_EQ(parse_num_from_string(static_cast<char*>(mem)), 45123u);
    munmap(mem, page);
}

}  // namespace
}  // namespace kelvaro_test
