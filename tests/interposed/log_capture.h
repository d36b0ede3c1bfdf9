/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The library's log lines as the test program takes them: its own
// __android_log_print (log_capture.cpp) comes before liblog's.
#ifndef KELVARO_TESTS_LOG_CAPTURE_H_
#define KELVARO_TESTS_LOG_CAPTURE_H_

#include <ostream>
#include <string>
#include <vector>

namespace kelvaro_test {

// One message as the library handed it to __android_log_print.
struct LogLine {
    int priority;
    std::string tag;
    std::string text;
    bool operator==(const LogLine& other) const {
        return priority == other.priority && tag == other.tag && text == other.text;
    }
};

// Shows a line as its text in a failed comparison, not as bytes.
void PrintTo(const LogLine& line, std::ostream* out);

// Returns the messages logged since the last call, and forgets them.
std::vector<LogLine> TakeLog();

// The line the library writes for a failure, at error priority under its tag.
LogLine ErrorLine(const std::string& text);

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_LOG_CAPTURE_H_
