/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// libkelvaro: read and write kernel attribute files, poll files the kernel
// regenerates on every read, and pull a labelled number out of a text.
//
// This header is the library's whole contract.
//
// Binding. This is a C++ header: callers bind to the Itanium-mangled C++ names
// of the four functions below, in the global namespace, without extern "C". The
// shared object exports exactly these four functions and no data. It reads no
// configuration, starts no threads and needs no initialisation: loading it runs
// no code of the library's own.
//
// Logging. Every failure writes exactly one line to the system log, at
// ANDROID_LOG_ERROR under the tag "libkelvaro", except a failed growth of
// reread_file's buffer, which writes none. Nothing is logged on success. On
// Android the line goes to liblog's __android_log_print; on a host, where a
// program does not define __android_log_print itself, the library's stand-in
// writes each message to stderr as one line, "E libkelvaro: " and the message,
// with one line feed at its end. The <error> of a line is the C library's
// description of errno (strerror's text) right after the call that failed. A
// path or a text of any length is used and quoted whole.
//
// Interrupted calls. An open, read, write or pread that fails with EINTR is
// made again with the same arguments, as often as it is interrupted, with no
// limit and no delay; an interruption never fails a call. Any other failure is
// final. A close is made once, never repeated, and its result is ignored.
//
// Threads. sysfs_read, sysfs_write and parse_num_from_string may be called from
// any number of threads at once. reread_file calls must not overlap in time,
// whatever records they pass: they share one buffer.
//
// Arguments. No function checks its arguments: pointers must be valid and sizes
// must fit the caller's buffers. The caller owns every path, text, buffer and
// record it passes; none of them may overlap another.
#ifndef KELVARO_H_
#define KELVARO_H_

#ifndef __cplusplus
#error "kelvaro.h is a C++ header: its functions have C++ linkage and are called from C++ only"
#else

#include <stdint.h>

#define KELVARO_EXPORT __attribute__((visibility("default")))

// A polling record for reread_file, allocated, filled and owned by the caller.
// Set file_fd to -1 before the first call: any other value, 0 included, is
// taken as an open descriptor, so a zero-filled record means descriptor 0.
// While it is not -1 the descriptor belongs to the record: a caller that stops
// polling closes it itself.
struct reread_data {
    const char* file_path;  // must stay valid while the record is in use
    int file_fd;            // open descriptor, or -1 when closed
};

// Reads at most max_len bytes of path with one open (O_RDONLY alone), one read
// and one close. Returns 1 with buf holding the bytes read and a NUL behind
// them (buf needs room for max_len + 1 bytes). A file longer than max_len
// yields its first max_len bytes only. On failure returns -1 after logging
// "<path>: <error>\n", the error's description cut to its first 79 characters;
// buf then holds no byte stored by the call, and errno is not part of the
// result. Apart from a failure's log line the call allocates no memory, and its
// descriptor is closed before it returns.
KELVARO_EXPORT int sysfs_read(const char* path, char* buf, unsigned int max_len);

// Writes len bytes of data (not necessarily NUL-terminated) to path with one
// open (O_RDWR alone: a missing path is not created, a file is not truncated,
// and a file that grants write permission only cannot be written), one write
// and one close. Returns 1 when the write accepted any count, even zero or part
// of len; no second write is made. On failure returns -1 after logging
// "<path>: <error>\n", the error's description cut to its first 79 characters;
// errno is not part of the result. Apart from a failure's log line the call
// allocates no memory, and its descriptor is closed before it returns.
KELVARO_EXPORT int sysfs_write(const char* path, const char* data, unsigned int len);

// Reads the file of data whole, from offset 0, through the record's descriptor
// (opened first, with O_RDONLY | O_CLOEXEC, when file_fd is -1) into the one
// buffer all callers share, and returns it NUL-terminated; the text runs to the
// first NUL, and no length is returned. The text is valid only until the next
// reread_file call with any record: that call overwrites the buffer and may
// move it.
//
// The buffer starts at the page size. A pass that fills all but its last byte
// may not have seen the end of the file, so the buffer then doubles and the
// whole file is read again from offset 0. It doubles up to 1 GiB, never shrinks
// and is never freed.
//
// A steady poll of an open record whose content fits costs two pread calls (the
// content, then end of file) and nothing else: no open, no close, no
// allocation.
//
// Returns null after logging "buf allocation failed" (the first allocation of
// the buffer failed; errno the allocator's; the record untouched; the next call
// tries again), "<path> open: <error>" (errno the open's; file_fd stays -1) or
// "<path> read: <error>" (errno the read's, or what the close after it left;
// descriptor closed, file_fd -1, so the next call opens the file again), the
// error's description whole in each. Returns null with errno ENOMEM and no log
// line when the buffer cannot grow (it stands at 1 GiB, or the allocator
// refuses): the descriptor stays open, and the buffer keeps its block and its
// size.
KELVARO_EXPORT char* reread_file(reread_data* data);

// Returns the first unsigned decimal number that follows a leading run of at
// least one non-digit character ("MemTotal: 42 kB" gives 42), saturating at
// UINT64_MAX when the digits exceed 64 bits. The text is only read. Returns 0
// after logging "Error occured when parsing: <text> Exiting parse function..."
// when the text starts with a digit, is empty, or holds no digit; a found 0
// logs nothing, and errno is not part of the result. Apart from that log line
// the call makes no system call and allocates no memory.
KELVARO_EXPORT uint64_t parse_num_from_string(char* str);

#endif  // __cplusplus
#endif  // KELVARO_H_
