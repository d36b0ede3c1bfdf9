/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Cached rereading: reread_file and the one buffer every record shares.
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
using kelvaro::kGrowthFactor;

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
