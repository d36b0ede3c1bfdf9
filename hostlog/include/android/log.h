/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Host stand-in for the platform log library: the one call libkelvaro makes.
#ifndef KELVARO_HOSTLOG_ANDROID_LOG_H_
#define KELVARO_HOSTLOG_ANDROID_LOG_H_

#ifdef __cplusplus
extern "C" {
#endif

// The priority every libkelvaro message carries.
enum { ANDROID_LOG_ERROR = 6 };

// Formats one message and writes it to stderr as "E <tag>: <text>", one line.
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif  // KELVARO_HOSTLOG_ANDROID_LOG_H_
