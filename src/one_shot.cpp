/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// One-shot access to an attribute file: sysfs_read and sysfs_write, each an
// open, one transfer and a close, and the step that ends them.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "frame.h"
#include "kelvaro.h"

using kelvaro::describe_error;
using kelvaro::kErrorTextSize;

namespace {

// Ends a one-shot call right after its open and its transfer: logs a failed
// one (count < 0) with the current errno in the bounded form, closes the
// descriptor if it was opened, and returns 1 or -1.
int end_one_shot(const char* path, int fd, ssize_t count) {
    if (count < 0) {
        int err = errno;
        char err_text[kErrorTextSize] = {};
        KELVARO_LOG_ERROR("%s: %s\n", path, describe_error(err, err_text));
    }
    if (fd >= 0) {
        close(fd);
    }
    return count < 0 ? -1 : 1;
}

}  // namespace

// The one-shot opens take no O_CLOEXEC: they keep the flags these calls have
// always made, and the descriptor is closed before the call returns.

int sysfs_read(const char* path, char* buf, unsigned int max_len) {
    // NOLINTNEXTLINE(android-cloexec-open): one-shot open, closed before return
    int fd = TEMP_FAILURE_RETRY(open(path, O_RDONLY));
    ssize_t count = fd < 0 ? -1 : TEMP_FAILURE_RETRY(read(fd, buf, max_len));
    if (count >= 0) {
        buf[count] = '\0';
    }
    return end_one_shot(path, fd, count);
}

int sysfs_write(const char* path, const char* data, unsigned int len) {
    // NOLINTNEXTLINE(android-cloexec-open): one-shot open, closed before return
    int fd = TEMP_FAILURE_RETRY(open(path, O_RDWR));
    // A short count is success: an attribute takes what it takes in one write.
    ssize_t written = fd < 0 ? -1 : TEMP_FAILURE_RETRY(write(fd, data, len));
    return end_one_shot(path, fd, written);
}
