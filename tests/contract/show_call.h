/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// One call the library made, as a line a failed check can print: the name,
// the arguments, the result and errno, the bytes moved or the text. The one
// printer of a call, for the statements' verdicts, the tests and the fuzz
// targets.
#ifndef KELVARO_TESTS_CONTRACT_SHOW_CALL_H_
#define KELVARO_TESTS_CONTRACT_SHOW_CALL_H_

#include <stdio.h>

#include <string>
#include <vector>

#include "call_event.h"

namespace kelvaro_test {

// The bytes as a C literal, cut after 40 of them.
inline std::string Quoted(const std::string& bytes) {
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size() && i < 40; ++i) {
        // Through unsigned char, a byte such as 0x80 prints as \x80; a negative char would widen
        // to ffffff80 and be cut by the 8-byte buffer.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    // The limit counts bytes of the input, not characters written: 40 bytes show whole, 41 lose
    // the last and get dots outside the closing quote.
    return out + (bytes.size() > 40 ? "\"..." : "\"");
}

inline std::string ShowAddress(const void* p) {
    char text[32];
    snprintf(text, sizeof(text), "%p", p);
    return text;
}

inline std::string ShowCall(const CallEvent& e) {
    const std::string outcome =
        " = " + std::to_string(e.result) +
        (e.result < 0 ? " (errno " + std::to_string(e.err) + ")" : std::string()) +
        (e.times != 1 ? ", " + std::to_string(e.times) + " times in a row" : std::string());
    char flags[16];
    snprintf(flags, sizeof(flags), "0%o", static_cast<unsigned>(e.flags));
    const std::string transfer = std::to_string(e.fd) + ", " + ShowAddress(e.buf) + " " +
                                 Quoted(e.data) + ", " + std::to_string(e.count);
    switch (e.kind) {
        case CallEvent::kOpen:
            return "open(" + Quoted(e.path) + ", " + flags + ")" + outcome;
        case CallEvent::kRead:
            return "read(" + transfer + ")" + outcome;
        case CallEvent::kWrite:
            return "write(" + transfer + ")" + outcome;
        case CallEvent::kPread:
            return "pread(" + transfer + ", " + std::to_string(e.offset) + ")" + outcome;
        case CallEvent::kClose:
            return "close(" + std::to_string(e.fd) + ")" + outcome;
        case CallEvent::kMalloc:
            return "malloc(" + std::to_string(e.count) + ") = " + ShowAddress(e.returned);
        case CallEvent::kCalloc:
            return "calloc(" + std::to_string(e.element != 0 ? e.count / e.element : e.count) +
                   ", " + std::to_string(e.element) + ") = " + ShowAddress(e.returned);
        case CallEvent::kRealloc:
            return "realloc(" + ShowAddress(e.buf) + ", " + std::to_string(e.count) +
                   ") = " + ShowAddress(e.returned);
        case CallEvent::kStrerror:
            return "strerror(" + std::to_string(e.err) + ") = " + Quoted(e.data);
        case CallEvent::kStrerrorR:
            return "strerror_r(" + std::to_string(e.err) + ", " + ShowAddress(e.buf) + ", " +
                   std::to_string(e.count) + ") = " + ShowAddress(e.returned) + " " + Quoted(e.data);
        case CallEvent::kLog:
            return "log(" + std::to_string(e.flags) + ", " + Quoted(e.path) + ", " +
                   Quoted(e.data) + ")";
        case CallEvent::kFree:
            return "free(" + ShowAddress(e.buf) + ")";
    }
    return "?";
}

// Every call, one a line, numbered as a check's verdict names them.
inline std::string ShowCalls(const std::vector<CallEvent>& events) {
    std::string out;
    for (size_t i = 0; i < events.size(); ++i) {
        // Numbers start at 0, so a verdict at "call 3 of 3" points past the last line, call 2: a
        // further call was expected.
        out += "  call " + std::to_string(i) + ": " + ShowCall(events[i]) + "\n";
    }
    return out.empty() ? "  no call\n" : out;
}

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_CONTRACT_SHOW_CALL_H_
