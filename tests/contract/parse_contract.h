/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// What parse_num_from_string must have done with a text: the value of the
// first run of digits behind a leading run of at least one non-digit,
// saturating at kParseSaturation past 64 bits; else 0 and the one line that
// carries the text. No other call, and the caller's memory as it was.
#ifndef KELVARO_TESTS_CONTRACT_PARSE_CONTRACT_H_
#define KELVARO_TESTS_CONTRACT_PARSE_CONTRACT_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "call_event.h"
#include "contract_numbers.h"

namespace kelvaro_test {

// One call as its caller made it and saw it end: the caller's memory from
// the text on, its NUL and whatever follows, before and after the call.
struct ParseCall {
    std::string before;
    std::string after;
    uint64_t result = 0;
};

// What the contract gives a text (up to its NUL): the value, and whether the
// call fails and logs.
struct ParseOutcome {
    uint64_t value = 0;
    bool failed = false;
};
ParseOutcome ParseOutcomeOf(const std::string& text);

// The line a failure logs for text.
std::string ParseFailureLine(const std::string& text);

// "" when the contract allows every call in `events` and the call's whole
// outcome; else the rule broken, in one sentence.
std::string CheckParse(const ParseCall& call, const std::vector<CallEvent>& events);

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_CONTRACT_PARSE_CONTRACT_H_
