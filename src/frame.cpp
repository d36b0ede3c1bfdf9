/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "frame.h"

#include <stdio.h>
#include <string.h>

namespace kelvaro {
namespace {

// The GNU strerror_r returns a pointer that is often a static string and not
// the buffer it was given, so the text is copied in when that happens.
[[maybe_unused]] const char* settle(const char* text, char* buf, size_t size, int /*err*/) {
    if (text != buf) {
        snprintf(buf, size, "%s", text);
    }
    return buf;
}

// The POSIX strerror_r fills the buffer itself, cut to fit; it leaves the
// buffer empty only for an error number it does not know.
[[maybe_unused]] const char* settle(int /*status*/, char* buf, size_t size, int err) {
    if (buf[0] == '\0') {
        snprintf(buf, size, "Unknown error %d", err);
    }
    return buf;
}

}  // namespace

const char* describe_error(int err, char (&buf)[kErrorTextSize]) {
    return settle(strerror_r(err, buf, sizeof(buf)), buf, sizeof(buf), err);
}

const char* describe_error(int err) {
    return strerror(err);
}

}  // namespace kelvaro
