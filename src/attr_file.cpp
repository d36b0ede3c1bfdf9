/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Attribute file access: one-shot reads and writes, and cached rereading.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include "frame.h"
#include "kelvaro.h"

using kelvaro::buffer_start_size;
using kelvaro::describe_error;
using kelvaro::kBufferCap;
using kelvaro::kErrorTextSize;
using kelvaro::kGrowthFactor;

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

namespace {

// The buffer every record shares. It is never freed: callers hold on to the
// text it returns, and the process keeps polling until it ends.
char* reread_buf = nullptr;

// Doubles the shared buffer. Returns false, with errno ENOMEM and buffer and
// capacity untouched, when the allocator refuses or the capacity would pass
// kBufferCap. A capacity is a power of two, the page size doubled, so a
// capacity above half the cap is the cap itself.
bool grow_reread_buf(int& reread_buf_size) {
    if (reread_buf_size > kBufferCap / kGrowthFactor) {
        errno = ENOMEM;
        return false;
    }
    void* bigger = realloc(reread_buf, static_cast<size_t>(reread_buf_size) * kGrowthFactor);
    if (bigger == nullptr) {
        errno = ENOMEM;
        return false;
    }
    reread_buf = static_cast<char*>(bigger);
    reread_buf_size *= kGrowthFactor;
    return true;
}

}  // namespace

char* reread_file(reread_data* data) {
    static int reread_buf_size = buffer_start_size();
    if (reread_buf == nullptr) {
        reread_buf = static_cast<char*>(calloc(static_cast<size_t>(reread_buf_size), 1));
        if (reread_buf == nullptr) {
            KELVARO_LOG_ERROR("buf allocation failed");
            return nullptr;
        }
    }
    if (data->file_fd == -1) {
        int fd = TEMP_FAILURE_RETRY(open(data->file_path, O_RDONLY | O_CLOEXEC));
        if (fd < 0) {
            KELVARO_LOG_ERROR("%s open: %s", data->file_path, describe_error(errno));
            data->file_fd = -1;
            return nullptr;
        }
        data->file_fd = fd;
    }
    for (;;) {
        // Each pass is a complete snapshot from offset 0: the kernel builds the
        // content anew for a read at offset 0, and pread leaves the descriptor's
        // position alone for whoever else uses it.
        int count = 0;
        int room = reread_buf_size - 1;
        while (room > 0) {
            ssize_t got = TEMP_FAILURE_RETRY(
                pread(data->file_fd, reread_buf + count, static_cast<size_t>(room), count));
            if (got < 0) {
                KELVARO_LOG_ERROR("%s read: %s", data->file_path, describe_error(errno));
                close(data->file_fd);
                data->file_fd = -1;
                return nullptr;
            }
            if (got == 0) {
                break;
            }
            count += static_cast<int>(got);
            room -= static_cast<int>(got);
        }
        if (count < reread_buf_size - 1) {
            reread_buf[count] = '\0';
            return reread_buf;
        }
        // A full buffer hides whether the file ends here: a pass that stopped for
        // lack of room never saw end of file. Read the whole file again, larger,
        // since attribute files need not return the same bytes at a later offset.
        if (!grow_reread_buf(reread_buf_size)) {
            return nullptr;
        }
    }
}
