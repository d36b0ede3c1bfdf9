/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "log_capture.h"

#include <errno.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>

#include <mutex>
#include <string>

#include "interposed.h"
#include "libc_interpose.h"

namespace {

std::mutex log_mutex;
std::vector<kelvaro_test::LogLine>& captured() {
    static std::vector<kelvaro_test::LogLine> lines;
    return lines;
}

}  // namespace

// Keeps the line, and a recording's event of it, with the capture's own work
// left out of the recording.
KELVARO_INTERPOSED int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    const int err = errno;
    kelvaro_test::CallEvent e;
    {
        kelvaro_test::NotRecorded quiet;
        // Another thread gets the processor between the library's describing
        // its failure and the line's formatting here, so that a call that
        // keeps its text where other threads' calls write it shows even on
        // one core.
        sched_yield();
        // Whole, however long: the tables log paths and texts longer than
        // any buffer.
        va_list args;
        va_start(args, fmt);
        va_list again;
        va_copy(again, args);
        const int length = vsnprintf(nullptr, 0, fmt, args);
        va_end(args);
        std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
        vsnprintf(&text[0], text.size() + 1, fmt, again);
        va_end(again);
        std::lock_guard<std::mutex> lock(log_mutex);
        captured().push_back({prio, tag, text});
        e.kind = kelvaro_test::CallEvent::kLog;
        e.flags = prio;
        e.path = tag;
        e.data = text;
    }
    kelvaro_test::Record(e);
    errno = err;
    return 1;
}

namespace kelvaro_test {

void PrintTo(const LogLine& line, std::ostream* out) {
    *out << "{priority " << line.priority << ", tag \"" << line.tag << "\", text \"" << line.text
         << "\"}";
}

std::vector<LogLine> TakeLog() {
    std::lock_guard<std::mutex> lock(log_mutex);
    std::vector<LogLine> lines;
    lines.swap(captured());
    return lines;
}

LogLine ErrorLine(const std::string& text) {
    return {6, "libkelvaro", text};
}

}  // namespace kelvaro_test
