/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// libkelvaro: read and write kernel attribute files, poll files the kernel
// regenerates on every read, and pull a labelled number out of a text.
//
// Every failure writes one line to the system log at ANDROID_LOG_ERROR under
// the tag "libkelvaro"; nothing is logged on success. No function checks its
// arguments: pointers must be valid and sizes must fit the caller's buffers.
#ifndef KELVARO_H_
#define KELVARO_H_

#include <stdint.h>

#define KELVARO_EXPORT __attribute__((visibility("default")))

// A polling record for reread_file, allocated, filled and owned by the caller.
// Set file_fd to -1 before the first call. While it is not -1 the descriptor
// belongs to the record: a caller that stops polling closes it itself.
struct reread_data {
    const char* file_path;  // must stay valid while the record is in use
    int file_fd;            // open descriptor, or -1 when closed
};

// Reads at most max_len bytes of path with one open, one read and one close.
// Returns 1 with buf holding the bytes read and a NUL behind them (buf needs
// room for max_len + 1 bytes), or -1 after logging "<path>: <error>"; errno
// is then not part of the result, the line names the error. A file longer
// than max_len yields its first max_len bytes only.
KELVARO_EXPORT int sysfs_read(const char* path, char* buf, unsigned int max_len);

// Writes len bytes of data (not necessarily NUL-terminated) to path, opened
// read-write without creating or truncating it, with one write call.
// Returns 1 when the write accepted any count, even zero or part of len;
// -1 after logging "<path>: <error>" (errno, as for sysfs_read, is not part
// of the result).
KELVARO_EXPORT int sysfs_write(const char* path, const char* data, unsigned int len);

// Reads the file of data whole, from offset 0, through the record's descriptor
// (opened first, with O_CLOEXEC, when file_fd is -1) into the one buffer all
// callers share, and returns it NUL-terminated. The text is valid only until
// the next reread_file call with any record; calls must not overlap in time.
// Returns null after logging "buf allocation failed" (errno the allocator's;
// the record untouched), "<path> open: <error>" (errno the open's; file_fd
// stays -1) or "<path> read: <error>" (errno the read's, or what the close
// after it left; descriptor closed, file_fd -1); or with errno ENOMEM and no
// log line when the buffer, which doubles from the page size up to 1 GiB and
// is never freed, cannot grow (descriptor kept open).
KELVARO_EXPORT char* reread_file(reread_data* data);

// Returns the first unsigned decimal number that follows a leading run of at
// least one non-digit character ("MemTotal: 42 kB" gives 42), saturating at
// UINT64_MAX when the digits exceed 64 bits. The text is only read. Returns 0
// after logging "Error occured when parsing: <text> Exiting parse function..."
// when the text starts with a digit, is empty, or holds no digit; errno is
// not part of the result.
KELVARO_EXPORT uint64_t parse_num_from_string(char* str);

#endif  // KELVARO_H_
