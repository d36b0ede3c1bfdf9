/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Writes each message as one line on stderr, the way logcat shows it briefly.
#include <android/log.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

char priority_letter(int prio) {
    static const char kLetters[] = "??VDIWEFS";
    return (prio >= 0 && prio < static_cast<int>(sizeof(kLetters) - 1)) ? kLetters[prio] : '?';
}

// A caller logs a failure and then hands its errno on: a full or closed
// stderr must not replace it, as the platform's log library leaves it alone.
class KeepErrno {
  public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }
    KeepErrno(const KeepErrno&) = delete;
    KeepErrno& operator=(const KeepErrno&) = delete;

  private:
    int saved_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char* tag,
                                                                          const char* fmt, ...) {
    KeepErrno keep;
    char small[1024];
    va_list args;
    va_start(args, fmt);
    int len = vsnprintf(small, sizeof(small), fmt, args);
    va_end(args);
    if (len < 0) {
        return -1;
    }
    char* text = small;
    if (static_cast<size_t>(len) >= sizeof(small)) {
        text = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
        if (text == nullptr) {
            return -1;
        }
        va_start(args, fmt);
        vsnprintf(text, static_cast<size_t>(len) + 1, fmt, args);
        va_end(args);
    }
    // A message that already ends in a line feed still makes one line.
    size_t text_len = static_cast<size_t>(len);
    if (text_len > 0 && text[text_len - 1] == '\n') {
        --text_len;
    }
    char head[] = {priority_letter(prio), ' ', '\0'};
    iovec parts[] = {
        {head, 2},        {const_cast<char*>(tag), strlen(tag)}, {const_cast<char*>(": "), 2},
        {text, text_len}, {const_cast<char*>("\n"), 1},
    };
    ssize_t written = writev(STDERR_FILENO, parts, 5);
    if (text != small) {
        free(text);
    }
    return written < 0 ? -1 : static_cast<int>(written);
}
