/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The one-shot calls' log line where the C library is musl, whose strerror_r
// is the POSIX one: it fills the caller's buffer and returns a status, and
// the library's frame has its own code for it. This program links the
// library's sources compiled for musl (build_table.cmake), statically, with
// musl's C library and nothing of C++'s: GoogleTest is not at hand there, so
// it is a small table of its own. Each row is a world: how the open fails
// and what strerror_r writes. Each call is judged on its whole outcome: the
// result, one line at error priority under the library's tag, exactly
// "<path>: <error>\n" with the description cut at the contract's cut, and
// every byte of the caller's buffer.
//
// The program's definitions take the library's calls of open and strerror_r
// through the linker's --wrap, which leaves the library's objects as they
// are compiled; __real_open and __real_strerror_r are musl's own.
#include <android/log.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "contract/contract_numbers.h"
#include "kelvaro.h"

using kelvaro_test::kErrorTextCut;

extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __real_strerror_r(int err, char* buf, size_t size);

namespace {

// What the world's strerror_r writes.
enum class Text {
    kMusl,       // musl's own
    kNothing,    // nothing: the buffer stays as the caller gave it
    kOneChar,    // a description of a single character
    kHighByte,   // a description that starts with a byte above 0x7f
    kPastTheCut  // a description far past the cut, cut to fit, ERANGE
};

struct Row {
    const char* world;
    int open_errno;  // the errno the open fails with; 0: a real missing path
    Text text;
    const char* description;  // the <error> of the line, before the cut
};

char long_description[4 * kErrorTextCut + 1];

const Row kRows[] = {
    {"musl's own description, a missing path", 0, Text::kMusl, "No such file or directory"},
    {"musl's own description, another error", EACCES, Text::kMusl, "Permission denied"},
    // musl describes every number it does not know alike.
    {"musl's own description, a number it does not know", 4000, Text::kMusl, "No error information"},
    // A strerror_r that writes nothing leaves the buffer as the call gave it,
    // zero-filled: the line says what glibc and bionic say of such a number.
    {"strerror_r writes nothing, a missing path", 0, Text::kNothing, "Unknown error 2"},
    {"strerror_r writes nothing, a number it does not know", 4000, Text::kNothing,
     "Unknown error 4000"},
    {"strerror_r writes nothing, a negative number", -7, Text::kNothing, "Unknown error -7"},
    {"strerror_r writes a single character", 0, Text::kOneChar, "?"},
    {"strerror_r writes a text that starts above 0x7f", 0, Text::kHighByte,
     "\xc9l\xe9ment introuvable"},
    {"strerror_r cuts a long text to fit", EIO, Text::kPastTheCut, long_description},
};

const Row* current = nullptr;

// The one log line each failing call writes, as the log library receives it.
struct Logged {
    int lines;
    int prio;
    char tag[32];
    char text[1024];
    bool text_cut;
} logged;

// Prints s with every byte outside printable ASCII as \xNN.
void PrintEscaped(const char* s) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p != '\0'; ++p) {
        if (*p < 0x20 || *p > 0x7e || *p == '"' || *p == '\\') {
            printf("\\x%02x", *p);
        } else {
            putchar(*p);
        }
    }
}

}  // namespace

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    ++logged.lines;
    logged.prio = prio;
    snprintf(logged.tag, sizeof(logged.tag), "%s", tag);
    va_list args;
    va_start(args, fmt);
    int len = vsnprintf(logged.text, sizeof(logged.text), fmt, args);
    va_end(args);
    logged.text_cut = len < 0 || static_cast<size_t>(len) >= sizeof(logged.text);
    return len;
}

extern "C" int __wrap_open(const char* path, int flags, ...) {
    // Outside a row (a coverage run's counts are written at exit) the open
    // is musl's own.
    if (current != nullptr && current->open_errno != 0) {
        errno = current->open_errno;
        return -1;
    }
    return __real_open(path, flags);
}

extern "C" int __wrap_strerror_r(int err, char* buf, size_t size) {
    switch (current->text) {
        case Text::kMusl:
            return __real_strerror_r(err, buf, size);
        case Text::kNothing:
            // As the XSI strerror_r of older C libraries refuses a number: errno
            // set, and the error returned.
            errno = EINVAL;
            return EINVAL;
        case Text::kOneChar:
        case Text::kHighByte:
            snprintf(buf, size, "%s", current->description);
            return 0;
        case Text::kPastTheCut:
            snprintf(buf, size, "%s", current->description);
            return ERANGE;
    }
    return EINVAL;
}

// reread_file's buffer size is a function-local static that the library
// initialises once; the C++ runtime that guards it is not linked here, and
// this program has one thread.
extern "C" int __cxa_guard_acquire(long long* guard) {
    return *reinterpret_cast<char*>(guard) == 0;
}
extern "C" void __cxa_guard_release(long long* guard) {
    *reinterpret_cast<char*>(guard) = 1;
}
extern "C" void __cxa_guard_abort(long long* /*guard*/) {}

namespace {

constexpr unsigned int kMaxLen = 16;
constexpr unsigned char kUntouched = 0xa5;

// Makes the call and returns the first rule it broke, or null.
const char* Judge(bool read, const char* path, char* want) {
    snprintf(want, 1024, "%s: %.*s\n", path, static_cast<int>(kErrorTextCut), current->description);
    unsigned char buf[kMaxLen + 1];
    memset(buf, kUntouched, sizeof(buf));
    logged = Logged{};
    int result =
        read ? sysfs_read(path, reinterpret_cast<char*>(buf), kMaxLen) : sysfs_write(path, "1", 1);
    if (result != -1) {
        return "the result is not -1";
    }
    if (logged.lines != 1) {
        return "not one log line";
    }
    if (logged.prio != ANDROID_LOG_ERROR) {
        return "the line is not at ANDROID_LOG_ERROR";
    }
    if (strcmp(logged.tag, "libkelvaro") != 0) {
        return "the tag is not libkelvaro";
    }
    if (logged.text_cut || strcmp(logged.text, want) != 0) {
        return "the line";
    }
    for (unsigned char byte : buf) {
        if (byte != kUntouched) {
            return "the call stored a byte in the caller's buffer";
        }
    }
    return nullptr;
}

}  // namespace

int main() {
    for (size_t i = 0; i + 1 < sizeof(long_description); ++i) {
        long_description[i] = static_cast<char>('a' + i % 26);
    }
    const char* path = "/nonexistent/kelvaro-musl";
    int failed = 0;
    for (const Row& row : kRows) {
        current = &row;
        for (int call = 0; call < 2; ++call) {
            const bool read = call == 0;
            char want[1024];
            const char* broken = Judge(read, path, want);
            printf("%s %s, %s", broken ? "FAILED" : "ok", read ? "sysfs_read" : "sysfs_write",
                   row.world);
            if (broken != nullptr) {
                ++failed;
                printf(": %s\n  want \"", broken);
                PrintEscaped(want);
                printf("\"\n  got  %d line(s), priority %d, tag \"", logged.lines, logged.prio);
                PrintEscaped(logged.tag);
                printf("\", \"");
                PrintEscaped(logged.text);
                printf("\"%s", logged.text_cut ? " (cut by the capture)" : "");
            }
            printf("\n");
        }
    }
    current = nullptr;
    printf("%d of %zu calls broke a rule\n", failed, 2 * (sizeof(kRows) / sizeof(kRows[0])));
    return failed == 0 ? 0 : 1;
}
