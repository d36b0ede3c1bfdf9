/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The frame every exported function runs in: how a failure reaches the log,
// how an interrupted system call is retried, how errno becomes text.
#ifndef KELVARO_FRAME_H_
#define KELVARO_FRAME_H_

#include <android/log.h>
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

// One error line under the library's tag. A macro rather than a function so
// that the compiler checks every format against its arguments and the log
// library receives the caller's format unchanged.
#define KELVARO_LOG_ERROR(...) __android_log_print(ANDROID_LOG_ERROR, "libkelvaro", __VA_ARGS__)

// Interrupted calls are repeated with TEMP_FAILURE_RETRY, which bionic and
// glibc both provide. close is never retried: Linux releases the descriptor
// even when close reports EINTR, and a second close could hit a descriptor
// that another thread has opened in the meantime.
//
// musl has no TEMP_FAILURE_RETRY, so host builds on it get the same retry
// here: the call again, with the same arguments, while it returns -1 with
// errno EINTR; the result is the last call's, of the call's own type.
#ifndef TEMP_FAILURE_RETRY
#define TEMP_FAILURE_RETRY(call)                          \
    __extension__({                                       \
        __typeof__(call) kelvaro_result;                  \
        do {                                              \
            kelvaro_result = (call);                      \
        } while (kelvaro_result == -1 && errno == EINTR); \
        kelvaro_result;                                   \
    })
#endif

namespace kelvaro {

// Size of the bounded error text: at most 79 characters and a terminator.
constexpr size_t kErrorTextSize = 80;

// reread_file's shared buffer starts at the page size of the running system,
// which no constant can hold, and grows by kGrowthFactor up to kBufferCap:
// 1 GiB, the largest power of two its signed 32-bit count can hold.
inline int buffer_start_size() {
    return getpagesize();
}
constexpr int kGrowthFactor = 2;
constexpr int kBufferCap = 1 << 30;

// What parse_num_from_string returns for digits past 64 bits.
constexpr uint64_t kParseSaturation = UINT64_MAX;

// Writes the system's description of err into buf (kErrorTextSize bytes),
// cut at kErrorTextSize - 1 characters. Returns buf.
const char* describe_error(int err, char (&buf)[kErrorTextSize]);

// The system's description of err, as strerror gives it, without a limit.
const char* describe_error(int err);

}  // namespace kelvaro

#endif  // KELVARO_FRAME_H_
