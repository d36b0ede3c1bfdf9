/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "fresh_library.h"

#include <gtest/gtest.h>
#include <link.h>
#include <string.h>

#include <string>

#include "fixtures.h"

namespace kelvaro_test {
namespace {

// The file the dynamic linker loaded the library from, by its name:
// libkelvaro.so, or with the version a CMake build gives it.
std::string LinkedLibraryPath() {
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* found) {
            const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            const char* base = strrchr(name, '/');
            base = base != nullptr ? base + 1 : name;
            if (strncmp(base, "libkelvaro.so", strlen("libkelvaro.so")) != 0) {
                return 0;
            }
            *static_cast<std::string*>(found) = name;
            return 1;
        },
        &path);
    return path;
}

}  // namespace

RereadFunction FreshReread() {
    static int copies = 0;
    const std::string linked = LinkedLibraryPath();
    if (linked.empty()) {
        ADD_FAILURE() << "the linked library's file is not found";
        return nullptr;
    }
    TempDir dir;
    const std::string copy =
        dir.Write("libkelvaro-fresh-" + std::to_string(++copies) + ".so", ReadWholeFile(linked));
    const LibraryCopy loaded = LoadCopy(copy);
    if (!loaded.error.empty()) {
        ADD_FAILURE() << loaded.error;
    }
    return loaded.reread;
}

}  // namespace kelvaro_test
