/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// What the statements of the contract read: the calls one library call made,
// as the test program's definitions took them (tests/interposed/, in the
// tests and the fuzz targets alike) or a trace showed them.
#ifndef KELVARO_TESTS_CONTRACT_CALL_EVENT_H_
#define KELVARO_TESTS_CONTRACT_CALL_EVENT_H_

#include <stddef.h>

#include <string>

namespace kelvaro_test {

// One call the library made into the C library, the allocator or the log
// library, as the test program's definitions took it.
struct CallEvent {
    enum Kind {
        kOpen,
        kRead,
        kWrite,
        kPread,
        kClose,
        kMalloc,
        kCalloc,
        kRealloc,
        kStrerror,
        kStrerrorR,
        kLog,
        kFree
    };
    Kind kind = kOpen;
    std::string path;           // open: the path; log: the tag
    int flags = 0;              // open: the flags as passed; log: the priority
    int fd = -1;                // read, write, pread, close: the descriptor
    const void* buf = nullptr;  // read, write, pread, strerror_r: the buffer; realloc, free: the
                                // block
    size_t count = 0;           // read, write, pread: the bytes asked; strerror_r: the size;
                                // malloc, calloc, realloc: the bytes asked for
    size_t element = 0;         // calloc: the size of one element, of which it asks count / element
    long long offset = 0;       // pread: the offset
    long long result = 0;       // open: the descriptor or -1; read, write, pread: the count or
                                // -1; close: 0 or -1
    const void* returned = nullptr;  // malloc, calloc, realloc: the block, or null when refused;
                                     // strerror, strerror_r: the text's address
    int err = 0;       // a failed call: the errno it left; strerror(_r): the number asked
    std::string data;  // read, pread: the bytes delivered; write: the bytes offered;
                       // strerror(_r): the text; log: the message
    // An interrupted open, read, write or pread: how many calls in a row, alike
    // in every field above, this one event stands for (1 unless the recording
    // folds such runs: InterruptedRunsFolded). A statement judges each of them
    // as it judges the one it sees.
    long times = 1;
};

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_CONTRACT_CALL_EVENT_H_
