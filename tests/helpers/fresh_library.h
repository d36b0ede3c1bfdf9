/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A copy of the library the test program links, loaded anew, for the tests
// that need its state as no call has left it.
#ifndef KELVARO_TESTS_FRESH_LIBRARY_H_
#define KELVARO_TESTS_FRESH_LIBRARY_H_

#include "kelvaro.h"

namespace kelvaro_test {

using RereadFunction = char* (*)(reread_data*);

// The reread_file of a copy of the linked library's own file, loaded from a
// path of its own: the same code, whose shared buffer no call has touched
// (a child process inherits its parent's). Its calls into the C library come
// to the test program's definitions as the linked library's do. A copy is
// never unloaded: its buffer, which it never frees, stays reachable, as the
// linked library's does.
RereadFunction FreshReread();

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_FRESH_LIBRARY_H_
