/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Runs the probe program (probe.cpp), which calls the library in a process
// of its own, so that a test can watch it from outside.
#ifndef KELVARO_TESTS_RUN_PROBE_H_
#define KELVARO_TESTS_RUN_PROBE_H_

#include <string>

namespace kelvaro_test {

// What RunProbe returns of the probe's output.
enum class ProbeOutput { kStdout, kStderr, kBoth };

// The shell command that runs the probe program with args, under the
// emulator in a cross build; the caller adds any redirection.
std::string ProbeCommand(const std::string& args);

// Runs the probe program with args (under the emulator in a cross build) and
// returns the output asked for; with kBoth, stderr goes first into stdout.
std::string RunProbe(const std::string& args, ProbeOutput output = ProbeOutput::kStdout);

// The probe's path, beside the test program when the build gave a relative
// one (as where the test is installed with its data).
std::string ProbePath();

// The emulator that runs the probe in a cross build, empty elsewhere.
std::string Emulator();

// What `command` printed on stdout, run by the shell.
std::string ShellOutput(const std::string& command);

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_RUN_PROBE_H_
