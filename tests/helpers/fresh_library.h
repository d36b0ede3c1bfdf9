/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A copy of the library loaded anew, for the tests and the fuzz targets that
// need its state as no call has left it.
#ifndef KELVARO_TESTS_FRESH_LIBRARY_H_
#define KELVARO_TESTS_FRESH_LIBRARY_H_

#include <dlfcn.h>

#include <string>

#include "kelvaro.h"

namespace kelvaro_test {

using RereadFunction = char* (*)(reread_data*);
using SysfsReadFunction = int (*)(const char*, char*, unsigned int);
using SysfsWriteFunction = int (*)(const char*, const char*, unsigned int);

// The functions of one copy of the library, loaded from its own file: its
// shared buffer is its own, and its calls into the C library come to the
// program's definitions (tests/interposed/) as the linked library's do.
struct LibraryCopy {
    void* handle = nullptr;
    RereadFunction reread = nullptr;
    SysfsReadFunction read = nullptr;
    SysfsWriteFunction write = nullptr;
    std::string error;  // why the copy or one of its functions is missing
};

// Loads the copy of the library at `path`.
inline LibraryCopy LoadCopy(const std::string& path) {
    LibraryCopy copy;
    copy.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (copy.handle == nullptr) {
        copy.error = "dlopen " + path + ": " + dlerror();
        return copy;
    }
    copy.reread =
        reinterpret_cast<RereadFunction>(dlsym(copy.handle, "_Z11reread_fileP11reread_data"));
    copy.read = reinterpret_cast<SysfsReadFunction>(dlsym(copy.handle, "_Z10sysfs_readPKcPcj"));
    copy.write = reinterpret_cast<SysfsWriteFunction>(dlsym(copy.handle, "_Z11sysfs_writePKcS0_j"));
    if (copy.reread == nullptr || copy.read == nullptr || copy.write == nullptr) {
        copy.error = path + " lacks reread_file, sysfs_read or sysfs_write";
    }
    return copy;
}

// The reread_file of a copy of the linked library's own file, loaded from a
// path of its own: the same code, whose shared buffer no call has touched
// (a child process inherits its parent's). A copy is never unloaded: its
// buffer, which it never frees, stays reachable, as the linked library's
// does.
RereadFunction FreshReread();

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_FRESH_LIBRARY_H_
