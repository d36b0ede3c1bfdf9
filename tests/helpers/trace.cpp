/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "trace.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string_view>

#include "fixtures.h"
#include "run_probe.h"
#include "temp_base.h"

#ifndef KELVARO_EMULATED
#define KELVARO_EMULATED 0
#endif

namespace kelvaro_test {
namespace {

// Where the probe runs under qemu-user, the emulator traces it: strace would
// see the emulator's own system calls, not the library's.
bool TracedByEmulator() {
    return KELVARO_EMULATED;
}

// In a 32-bit process the C library adds O_LARGEFILE to every open, whatever
// its caller asked for: bionic always, and glibc where off_t has 64 bits, as
// the platform's 32-bit host builds have it (open is open64 then).
#if !defined(__LP64__) && \
    (defined(__BIONIC__) || (defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64))
constexpr std::string_view kOpenFlagOfTheCLibrary = "|O_LARGEFILE";
#else
constexpr std::string_view kOpenFlagOfTheCLibrary = "";
#endif

// A path for a trace, removed by the caller.
std::string TraceFile() {
    std::string trace = TempBase() + "/kelvaro-trace-XXXXXX";
    int fd = mkstemp(trace.data());
    EXPECT_GE(fd, 0);
    close(fd);
    return trace;
}

// Splits the arguments of a qemu trace line, which it writes without blanks,
// at the commas outside quoted strings.
std::vector<std::string> SplitArguments(const std::string& args) {
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const char c = args[i];
        if (quoted && c == '\\' && i + 1 < args.size()) {
            parts.back() += args.substr(i++, 2);
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == ',' && !quoted) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Runs the probe with args under the tracer, which writes to the file trace.
void RunTraced(const std::string& trace, const std::string& args) {
    if (TracedByEmulator()) {
        ShellOutput(Emulator() + " -strace -D " + trace + " " + ProbePath() + " " + args +
                    " >/dev/null 2>&1");
    } else {
        ShellOutput("strace -f -qq -o " + trace + " " + ProbePath() + " " + args +
                    " >/dev/null 2>&1");
    }
}

// The offset of a pread64 that qemu 7 shows with six argument registers.
std::string QemuOffset(const std::vector<std::string>& args, bool guest_is_64_bit) {
    if (guest_is_64_bit) {
        return std::to_string(strtoull(args[3].c_str(), nullptr, 0));
    }
    const unsigned long long low = strtoull(args[4].c_str(), nullptr, 0);
    const unsigned long long high = strtoull(args[5].c_str(), nullptr, 0);
    return std::to_string(low | high << 32);
}

}  // namespace

// "123 pread64(3,1073778840,4095,0,0,0) = 6", as qemu 7 writes it, becomes
// "pread64(3, ?, 4095, 0) = 6", as strace writes it without the data. qemu 7
// shows pread64's six argument registers: a 32-bit ARM guest passes count,
// a pad, the offset's low and high words; a 64-bit guest the offset in the
// fourth register, then two of no meaning. Later versions show (fd, buf,
// count, offset).
std::string FromQemu(const std::string& line, bool guest_is_64_bit) {
    static const std::regex call("^[0-9]+ ([a-z0-9_]+)\\((.*)\\) = (.*)$");
    std::smatch m;
    if (!std::regex_match(line, m, call)) {
        return line;
    }
    const std::string name = m[1];
    std::vector<std::string> args = SplitArguments(m[2]);
    if ((name == "read" || name == "write" || name == "pread64") && args.size() >= 3) {
        args[1] = "?";
    }
    if (name == "pread64" && args.size() == 6) {
        args = {args[0], args[1], args[2], QemuOffset(args, guest_is_64_bit)};
    }
    std::string out = name + "(";
    for (size_t i = 0; i < args.size(); ++i) {
        out += (i == 0 ? "" : ", ") + args[i];
    }
    return out + ") = " + std::string(m[3]);
}

bool TraceUsable(std::string* why_not) {
    if (TracedByEmulator()) {
        const std::string trace = TraceFile();
        RunTraced(trace, "parse x1");
        const bool traced = ReadWholeFile(trace).find("exit_group(") != std::string::npos;
        unlink(trace.c_str());
        if (!traced) {
            *why_not = "the emulator (" + Emulator() + ") does not trace with -strace -D";
        }
        return traced;
    }
    if (system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
        *why_not = "strace is missing or may not trace here";
        return false;
    }
    return true;
}

std::string TracedData(const std::string& quoted) {
    return TracedByEmulator() ? "?" : quoted;
}

std::vector<std::string> TraceProbe(const std::string& args) {
    const std::string trace = TraceFile();
    RunTraced(trace, args);
    std::vector<std::string> lines;
    std::ifstream in(trace);
    // "1234  pread64(3, ...)      = 6" becomes "pread64(3, ...) = 6".
    const std::regex pid("^[0-9]+ +");
    const std::regex padding(" +=");
    for (std::string line; std::getline(in, line);) {
        if (TracedByEmulator()) {
            line = FromQemu(line, sizeof(void*) == 8);
        } else {
            line = std::regex_replace(std::regex_replace(line, pid, ""), padding, " =");
        }
        size_t added = line.rfind("openat(", 0) == 0 ? line.find(kOpenFlagOfTheCLibrary) : line.npos;
        if (added != line.npos) {
            line.erase(added, kOpenFlagOfTheCLibrary.size());
        }
        lines.push_back(line);
    }
    unlink(trace.c_str());
    return lines;
}

std::vector<std::string> TraceFileCalls(const std::string& args, const std::string& file) {
    std::vector<std::string> calls;
    std::string fd;
    for (std::string call : TraceProbe(args)) {
        if (fd.empty()) {
            if (call.rfind("openat(", 0) != 0 ||
                call.find("\"" + file + "\"") == std::string::npos) {
                continue;
            }
            fd = call.substr(call.rfind(" = ") + 3);
            call = call.substr(0, call.rfind(" = ")) + " = fd";
        }
        size_t at = call.find("(" + fd + ",");
        if (at == std::string::npos) {
            at = call.find("(" + fd + ")");
        }
        if (at != std::string::npos) {
            call.replace(at + 1, fd.size(), "fd");
        }
        calls.push_back(call);
    }
    return calls;
}

}  // namespace kelvaro_test
