/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A user's program: calls the library, and prints where its libraries were
// loaded from, so that the test can tell which copy the program found.
#include <kelvaro.h>
#include <stdio.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

int main() {
    char label[] = "answer: 42";
    printf("parsed %llu\n", static_cast<unsigned long long>(parse_num_from_string(label)));

    char buf[8];
    printf("missing %d\n", sysfs_read("/nonexistent/kelvaro-consumer", buf, sizeof(buf) - 1));

    reread_data maps = {"/proc/self/maps", -1};
    const char* text = reread_file(&maps);
    if (text == nullptr) {
        return 1;
    }
    std::istringstream lines(text);  // a copy: the next reread_file call reuses the text
    close(maps.file_fd);
    std::set<std::string> loaded;
    for (std::string line; std::getline(lines, line);) {
        size_t path = line.find('/');
        if (path == std::string::npos) {
            continue;
        }
        std::string file = line.substr(path);
        std::string name = file.substr(file.rfind('/') + 1);
        if (name.rfind("libkelvaro.so", 0) == 0 || name == "liblog.so") {
            loaded.insert(file);
        }
    }
    for (const std::string& file : loaded) {
        printf("loaded %s\n", file.c_str());
    }
    return 0;
}
