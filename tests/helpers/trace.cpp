/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "trace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string_view>

#include "fixtures.h"
#include "run_probe.h"
#include "sanitizer.h"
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

// Runs the probe with args under the tracer, which writes to the file trace;
// the probe's stdout goes to the file out.
void RunTraced(const std::string& trace, const std::string& args,
               const std::string& out = "/dev/null") {
    if (TracedByEmulator()) {
        ShellOutput(Emulator() + " -strace -D " + trace + " " + ProbePath() + " " + args + " >" +
                    out + " 2>/dev/null");
    } else {
        ShellOutput("strace -f -qq -o " + trace + " " + ProbePath() + " " + args + " >" + out +
                    " 2>/dev/null");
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

// The bytes of a quoted argument as strace writes it, C escapes and all.
// Returns false when it is not quoted, or strace cut it ("..." behind).
bool Unquoted(const std::string& arg, std::string* bytes) {
    bytes->clear();
    if (arg.size() < 2 || arg[0] != '"') {
        return false;
    }
    size_t i = 1;
    for (; i < arg.size() && arg[i] != '"'; ++i) {
        if (arg[i] != '\\' || i + 1 == arg.size()) {
            *bytes += arg[i];
            continue;
        }
        const char c = arg[++i];
        static const std::string kNamed = "ntrvfab";
        static const std::string kMeant = "\n\t\r\v\f\a\b";
        if (kNamed.find(c) != std::string::npos) {
            *bytes += kMeant[kNamed.find(c)];
        } else if (c == 'x') {
            *bytes += static_cast<char>(strtol(arg.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else if (c >= '0' && c <= '7') {
            size_t digits = 1;
            while (digits < 3 && i + digits < arg.size() && arg[i + digits] >= '0' &&
                   arg[i + digits] <= '7') {
                ++digits;
            }
            *bytes += static_cast<char>(strtol(arg.substr(i, digits).c_str(), nullptr, 8));
            i += digits - 1;
        } else {
            *bytes += c;
        }
    }
    return i + 1 == arg.size();
}

// An open's flags from their names, "O_RDONLY|O_CLOEXEC"; false for a name
// this does not know.
bool FlagsNamed(const std::string& names, int* flags) {
    static const std::pair<const char*, int> kFlags[] = {
        {"O_RDONLY", O_RDONLY},       {"O_WRONLY", O_WRONLY}, {"O_RDWR", O_RDWR},
        {"O_CLOEXEC", O_CLOEXEC},     {"O_CREAT", O_CREAT},   {"O_TRUNC", O_TRUNC},
        {"O_APPEND", O_APPEND},       {"O_EXCL", O_EXCL},     {"O_NONBLOCK", O_NONBLOCK},
        {"O_NOCTTY", O_NOCTTY},       {"O_SYNC", O_SYNC},     {"O_NOFOLLOW", O_NOFOLLOW},
        {"O_DIRECTORY", O_DIRECTORY},
    };
    *flags = 0;
    size_t start = 0;
    while (start <= names.size()) {
        const size_t bar = std::min(names.find('|', start), names.size());
        const std::string name = names.substr(start, bar - start);
        bool known = false;
        for (const auto& flag : kFlags) {
            if (name == flag.first) {
                *flags |= flag.second;
                known = true;
            }
        }
        if (!known) {
            return false;
        }
        start = bar + 1;
    }
    return true;
}

// The errno of a failed call's line: strace's "-1 ENOENT (...)", qemu's
// "-1 errno=2 (...)"; 0 where it names none this knows.
int ErrnoOf(const std::string& rest) {
    static const std::pair<const char*, int> kNames[] = {
        {"EINTR", EINTR},   {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EISDIR", EISDIR},
        {"ENOSPC", ENOSPC}, {"ELOOP", ELOOP},   {"EAGAIN", EAGAIN}, {"EIO", EIO},
    };
    const size_t number = rest.find("errno=");
    if (number != std::string::npos) {
        return atoi(rest.c_str() + number + 6);
    }
    for (const auto& name : kNames) {
        if (rest.find(std::string(" ") + name.first + " ") == 0) {
            return name.second;
        }
    }
    return 0;
}

// A trace line's call, "NAME(ARGS) = RESULT...": its name, its arguments up to
// the last " = " that ends them, and what follows; with a number, the
// result's digits apart, from the last " = " that a number follows.
// Where the run of characters of `set` that starts at `at` ends.
size_t EndOfRun(const std::string& s, size_t at, const char* set) {
    return std::min(s.find_first_not_of(set, at), s.size());
}

struct CallLine {
    std::string name;
    std::string args;
    std::string result;
    std::string rest;
};
bool SplitCall(const std::string& line, bool numbered, CallLine* call) {
    const size_t open = line.find('(');
    if (open == 0 || open == std::string::npos ||
        EndOfRun(line, 0, "abcdefghijklmnopqrstuvwxyz0123456789_") != open) {
        return false;
    }
    for (size_t close = line.rfind(") = "); close != std::string::npos && close > open;
         close = line.rfind(") = ", close - 1)) {
        const size_t start = close + 4;
        const size_t digits = start < line.size() && line[start] == '-' ? start + 1 : start;
        const size_t end = EndOfRun(line, digits, "0123456789");
        if (numbered && end == digits) {
            continue;
        }
        call->name = line.substr(0, open);
        call->args = line.substr(open + 1, close - open - 1);
        call->result = numbered ? line.substr(start, end - start) : "";
        call->rest = line.substr(numbered ? end : start);
        return true;
    }
    return false;
}

// "1234  pread64(3, ...)      = 6", as strace -f writes it, becomes
// "pread64(3, ...) = 6".
std::string FromStrace(const std::string& line) {
    const size_t digits = EndOfRun(line, 0, "0123456789");
    const size_t blanks = EndOfRun(line, digits, " ");
    std::string out;
    for (size_t i = digits > 0 && blanks > digits ? blanks : 0; i < line.size();) {
        size_t end = EndOfRun(line, i, " ");
        if (end > i && end < line.size() && line[end] == '=') {
            out += ' ';
        } else if (end > i) {
            out.append(line, i, end - i);
        } else {
            out += line[end++];
        }
        i = end;
    }
    return out;
}

}  // namespace

// "123 pread64(3,1073778840,4095,0,0,0) = 6", as qemu 7 writes it, becomes
// "pread64(3, ?, 4095, 0) = 6", as strace writes it without the data. qemu 7
// shows pread64's six argument registers: a 32-bit ARM guest passes count,
// a pad, the offset's low and high words; a 64-bit guest the offset in the
// fourth register, then two of no meaning. Later versions show (fd, buf,
// count, offset).
std::string FromQemu(const std::string& line, bool guest_is_64_bit) {
    const size_t digits = EndOfRun(line, 0, "0123456789");
    CallLine call;
    if (digits == 0 || digits == line.size() || line[digits] != ' ' ||
        !SplitCall(line.substr(digits + 1), false, &call)) {
        return line;
    }
    const std::string& name = call.name;
    std::vector<std::string> args = SplitArguments(call.args);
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
    return out + ") = " + call.rest;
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

std::vector<std::string> TraceProbe(const std::string& args, std::string* printed) {
    const std::string trace = TraceFile();
    const std::string out = printed != nullptr ? TraceFile() : "/dev/null";
    RunTraced(trace, args, out);
    if (printed != nullptr) {
        *printed = ReadWholeFile(out);
        unlink(out.c_str());
    }
    std::vector<std::string> lines;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        line = TracedByEmulator() ? FromQemu(line, sizeof(void*) == 8) : FromStrace(line);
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

TracedCalls TraceOneShot(const std::string& args, const std::string& file) {
    TracedCalls traced;
    traced.data_shown = !TracedByEmulator();
    long long fd = -1;
    for (const std::string& line : TraceProbe(args, &traced.printed)) {
        // ThreadSanitizer maps its shadow memory as a call first touches a range.
        if (kUnderThreadSanitizer && line.rfind("mmap(", 0) == 0 &&
            line.find("MAP_FIXED|MAP_ANONYMOUS, -1, 0)") != std::string::npos) {
            continue;
        }
        CallLine call;
        const bool parsed = SplitCall(line, true, &call);
        std::vector<std::string> parts =
            parsed ? SplitArguments(call.args) : std::vector<std::string>{};
        for (std::string& part : parts) {
            part.erase(0, part.find_first_not_of(' '));
        }
        if (fd < 0 && (!parsed || call.name != "openat" || parts.size() < 3 ||
                       parts[1] != "\"" + file + "\"")) {
            continue;
        }
        if (!parsed) {
            traced.unknown = line;
            return traced;
        }
        CallEvent e;
        e.result = std::stoll(call.result);
        e.err = e.result < 0 ? ErrnoOf(call.rest) : 0;
        const std::string& name = call.name;
        bool known = true;
        if (name == "openat" && parts.size() == 3) {
            e.kind = CallEvent::kOpen;
            known = Unquoted(parts[1], &e.path) && FlagsNamed(parts[2], &e.flags);
            fd = e.result;
        } else if ((name == "read" || name == "write") && parts.size() == 3) {
            e.kind = name == "read" ? CallEvent::kRead : CallEvent::kWrite;
            e.fd = atoi(parts[0].c_str());
            e.count = strtoul(parts[2].c_str(), nullptr, 10);
            if (traced.data_shown && !Unquoted(parts[1], &e.data)) {
                traced.data_shown = false;
            }
        } else if (name == "close" && parts.size() == 1) {
            e.kind = CallEvent::kClose;
            e.fd = atoi(parts[0].c_str());
        } else {
            known = false;
        }
        if (!known) {
            traced.unknown = line;
            return traced;
        }
        traced.calls.push_back(e);
        if (e.kind == CallEvent::kClose && e.fd == fd) {
            break;
        }
        if (fd < 0) {
            // The open failed: nothing of the call's follows but its line.
            break;
        }
    }
    return traced;
}

}  // namespace kelvaro_test
