/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// A fuzz target's replay form: its LLVMFuzzerTestOneInput run by this main
// instead of libFuzzer, for a build without libFuzzer (any compiler, any
// arch, under qemu-user). Every file named, and every regular file of every
// folder named (in name order), goes to the target once, in a heap block of
// exactly its size as libFuzzer hands an input over, so that a sanitizer
// sees a read past its end. A target that finds a fault ends the process
// (abort, a sanitizer's report, a fatal signal); the replay names the input
// first.

// Under qemu-user the kernel serves a 64-bit process: a 32-bit guest's
// readdir and stat would fail (EOVERFLOW) on the 64-bit directory offsets
// (ext4's hashes) and inode numbers they get, unless they are 64-bit too.
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
// Defined where a sanitizer's runtime is linked, which calls the callback
// before it ends the process on a report.
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

std::string current;  // the input the target runs on, empty between inputs
volatile sig_atomic_t named = 0;

// Names the current input on stderr, once; safe in a signal handler.
void NameTheInput() {
    if (named || current.empty()) {
        return;
    }
    named = 1;
    const char* const parts[] = {"replay: ", current.c_str(), " failed\n"};
    for (const char* part : parts) {
        if (write(STDERR_FILENO, part, strlen(part)) < 0) {
            return;
        }
    }
}

void OnFatalSignal(int sig) {
    NameTheInput();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The target aborts on a fault it finds. A sanitizer reports faults of its
// own kind (SIGSEGV included) and calls back before it ends the process;
// without one, the fatal signals are caught here.
void NameTheInputOnFailure() {
    signal(SIGABRT, OnFatalSignal);
    if (__sanitizer_set_death_callback != nullptr) {
        __sanitizer_set_death_callback(NameTheInput);
        return;
    }
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        signal(sig, OnFatalSignal);
    }
}

// Adds `path` to the inputs: a file itself, or the regular files of a
// folder, in name order. A folder without one is an error: a corpus that
// went missing must not pass.
bool Collect(const std::string& path, std::vector<std::string>* inputs) {
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "replay: %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        inputs->push_back(path);
        return true;
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        fprintf(stderr, "replay: %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    std::vector<std::string> files;
    while (const dirent* entry = readdir(dir)) {
        std::string file = path + "/" + entry->d_name;
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.push_back(file);
        }
    }
    closedir(dir);
    if (files.empty()) {
        fprintf(stderr, "replay: %s holds no input\n", path.c_str());
        return false;
    }
    std::sort(files.begin(), files.end());
    inputs->insert(inputs->end(), files.begin(), files.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> inputs;
    bool found = true;
    for (int i = 1; i < argc; ++i) {
        found = Collect(argv[i], &inputs) && found;
    }
    if (!found) {
        return 2;
    }
    NameTheInputOnFailure();
    for (const std::string& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        if (!in) {
            fprintf(stderr, "replay: %s cannot be read\n", input.c_str());
            return 2;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        current = input;
        const int rc = LLVMFuzzerTestOneInput(data.get(), bytes.size());
        // libFuzzer takes 0, and -1 for an input kept out of the corpus.
        if (rc != 0 && rc != -1) {
            fprintf(stderr, "replay: %s: the target returned %d\n", input.c_str(), rc);
            return 1;
        }
        current.clear();
    }
    printf("replay: %zu inputs, none failed\n", inputs.size());
    return 0;
}
