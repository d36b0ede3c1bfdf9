/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "parse_contract.h"

#include "show_call.h"

namespace kelvaro_test {
namespace {

// Compares against the ASCII range, so the locale plays no part and a byte above 127 counts as a
// non-digit, whether char is signed or not.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of a run of decimal digits, by its length and, at the
// saturation value's length, by comparing it with that value's digits: no
// arithmetic that could wrap.
uint64_t ValueOf(std::string digits) {
    const std::string kMax = std::to_string(kParseSaturation);
    // Leading zeros go first, since the test below takes a longer run for a larger number: "007"
    // becomes "7". A run of zeros alone becomes empty, and the loop then leaves value at 0.
    digits.erase(0, digits.find_first_not_of('0') == std::string::npos
                        ? digits.size()
                        : digits.find_first_not_of('0'));
    // At equal length the string order of digits is their numeric order. A run equal to kMax
    // passes on to the loop, which can't wrap for it.
    if (digits.size() > kMax.size() || (digits.size() == kMax.size() && digits > kMax)) {
        return kParseSaturation;
    }
    uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

// For "temp-12 34" start stops at 5 and end at 7, giving 12: the minus sign belongs to the label,
// and later runs are ignored.
ParseOutcome ParseOutcomeOf(const std::string& text) {
    size_t start = 0;
    while (start < text.size() && !IsDigit(text[start])) {
        ++start;
    }
    // start is 0 both for a leading digit and for an empty text; it equals the size when no digit
    // was found.
    if (start == 0 || start == text.size()) {
        return {0, true};
    }
    size_t end = start;
    while (end < text.size() && IsDigit(text[end])) {
        ++end;
    }
    return {ValueOf(text.substr(start, end - start)), false};
}

std::string ParseFailureLine(const std::string& text) {
    return "Error occured when parsing: " + text + " Exiting parse function...";
}

std::string CheckParse(const ParseCall& call, const std::vector<CallEvent>& events) {
    // The equal sizes required here keep after[j] in range in the last loop.
    const size_t nul = call.before.find('\0');
    if (nul == std::string::npos || call.after.size() != call.before.size()) {
        return "the caller's memory given holds no NUL-terminated text";
    }
    const std::string text = call.before.substr(0, nul);
    const ParseOutcome want = ParseOutcomeOf(text);
    bool logged = false;
    for (size_t i = 0; i < events.size(); ++i) {
        const CallEvent& e = events[i];
        const std::string at = " (call " + std::to_string(i) + ": " + ShowCall(e) + ")";
        if (e.kind != CallEvent::kLog) {
            return "a call the parser does not make" + at;
        }
        if (!want.failed) {
            return "a line logged for a text that holds a labelled number" + at;
        }
        if (logged) {
            return "a failure logged a second line" + at;
        }
        // In a log event, flags carries the priority, path the tag and data the message.
        if (e.flags != 6 || e.path != "libkelvaro") {
            return "a line not at ANDROID_LOG_ERROR under the tag libkelvaro" + at;
        }
        if (e.data != ParseFailureLine(text)) {
            return "the line is not \"Error occured when parsing: <text> Exiting parse "
                   "function...\" with the whole text" +
                   at;
        }
        logged = true;
    }
    // Only after all events are walked can a missing line be told.
    if (want.failed && !logged) {
        return "a text that starts with a digit, is empty or holds no digit logged no line";
    }
    if (call.result != want.value) {
        return (want.failed ? "a failure returned "
                            : "the first number behind the label is " + std::to_string(want.value) +
                                  ", the call returned ") +
               std::to_string(call.result);
    }
    // Covers the whole memory given, including the NUL and the bytes behind it.
    for (size_t j = 0; j < call.before.size(); ++j) {
        if (call.after[j] != call.before[j]) {
            return "the text was written to, at text[" + std::to_string(j) + "]";
        }
    }
    return "";
}

}  // namespace kelvaro_test
