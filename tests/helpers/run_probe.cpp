/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "run_probe.h"

#include <stdio.h>
#include <unistd.h>

#ifndef KELVARO_EMULATOR
// Builds the probe's command line, with the emulator in front when there is one, and collects what
// it prints through popen. The exit status is dropped, so a command that could not start and one
// that printed nothing both give an empty string.
#define KELVARO_EMULATOR ""
#endif

namespace kelvaro_test {

std::string ShellOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) {
        out.append(chunk, got);
    }
    pclose(pipe);
    return out;
}

std::string ProbePath() {
    std::string probe = KELVARO_PROBE;
    if (probe[0] == '/') {
        return probe;
    }
    char self[4096] = {};
    // readlink adds no NUL, so its returned length bounds the string.
    ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string dir = len > 0 ? std::string(self, static_cast<size_t>(len)) : std::string();
    // When the link can't be read, rfind gives npos, npos + 1 wraps to 0, and the relative path is
    // returned unchanged.
    return dir.substr(0, dir.rfind('/') + 1) + probe;
}

std::string Emulator() {
    return KELVARO_EMULATOR;
}

std::string ProbeCommand(const std::string& args) {
    const std::string emulator = Emulator();
    return (emulator.empty() ? "" : emulator + " ") + ProbePath() + " " + args;
}

std::string RunProbe(const std::string& args, ProbeOutput output) {
    // For kStderr the order matters: stderr takes over the pipe before stdout is discarded.
    const char* redirect = output == ProbeOutput::kStdout   ? " 2>/dev/null"
                           : output == ProbeOutput::kStderr ? " 2>&1 >/dev/null"
                                                            : " 2>&1";
    return ShellOutput(ProbeCommand(args) + redirect);
}

}  // namespace kelvaro_test
