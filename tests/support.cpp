/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

#include "temp_base.h"

#ifndef KELVARO_EMULATOR
#define KELVARO_EMULATOR ""
#endif

namespace {

std::atomic<int> signal_hits{0};

// In a 32-bit process the C library adds O_LARGEFILE to every open, whatever
// its caller asked for: bionic always, and glibc where off_t has 64 bits, as
// the platform's 32-bit host builds have it (open is open64 then).
#if !defined(__LP64__) && \
    (defined(__BIONIC__) || (defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64))
constexpr std::string_view kOpenFlagOfTheCLibrary = "|O_LARGEFILE";
#else
constexpr std::string_view kOpenFlagOfTheCLibrary = "";
#endif

std::string Shell(const std::string& command) {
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

// The probe's path, taken beside the test program when it is relative (as
// where the test is installed with its data).
std::string ProbePath() {
    std::string probe = KELVARO_PROBE;
    if (probe[0] == '/') {
        return probe;
    }
    char self[4096] = {};
    ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string dir = len > 0 ? std::string(self, static_cast<size_t>(len)) : std::string();
    return dir.substr(0, dir.rfind('/') + 1) + probe;
}

std::string ProbeCommand(const std::string& args) {
    std::string emulator = KELVARO_EMULATOR;
    return (emulator.empty() ? "" : emulator + " ") + ProbePath() + " " + args;
}

}  // namespace

namespace kelvaro_test {

void PrintTo(const LogLine& line, std::ostream* out) {
    *out << "{priority " << line.priority << ", tag \"" << line.tag << "\", text \"" << line.text
         << "\"}";
}

LogLine ErrorLine(const std::string& text) {
    return {6, "libkelvaro", text};
}

TempDir::TempDir() {
    std::string templ = TempBase() + "/kelvaro-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    }
    // Traversable by anyone, for the children that drop root.
    chmod(templ.c_str(), 0755);
    path_ = templ;
}

TempDir::~TempDir() {
    std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
        fprintf(stderr, "could not remove %s\n", path_.c_str());
    }
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
    std::string full = path_ + "/" + name;
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    EXPECT_TRUE(out.good()) << full;
    return full;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

bool MakeFifo(const std::string& path, std::string* why_not) {
    if (mkfifo(path.c_str(), 0600) == 0) {
        return true;
    }
    const int err = errno;
    *why_not = "mkfifo " + path + ": " + strerror(err);
    if (err == EACCES || err == EPERM) {
        *why_not += " (where SELinux enforces, only root may make a FIFO in /data/local/tmp)";
    } else {
        ADD_FAILURE() << *why_not;
    }
    return false;
}

int OpenDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int count = 0;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    return count - 1;  // the directory stream's own descriptor
}

bool InChild(const std::function<void()>& body) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        fflush(nullptr);
        const int code = ::testing::Test::HasFailure() ? 1 : 0;
#ifdef KELVARO_COVERAGE
        // Each object writes its coverage counts at exit, the library's too;
        // _exit would leave the child's uncounted.
        exit(code);
#else
        _exit(code);
#endif
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return false;
    }
    if (WIFSIGNALED(status)) {
        ADD_FAILURE() << "child killed by signal " << WTERMSIG(status);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void DropRootInChild() {
    if (geteuid() != 0) {
        return;
    }
    const uid_t nobody = 65534;
    ASSERT_EQ(setgroups(0, nullptr), 0) << strerror(errno);
    ASSERT_EQ(setgid(nobody), 0) << strerror(errno);
    ASSERT_EQ(setuid(nobody), 0) << strerror(errno);
}

std::string RunProbe(const std::string& args, ProbeOutput output) {
    const char* redirect = output == ProbeOutput::kStdout   ? " 2>/dev/null"
                           : output == ProbeOutput::kStderr ? " 2>&1 >/dev/null"
                                                            : " 2>&1";
    return Shell(ProbeCommand(args) + redirect);
}

namespace {

// Where the probe runs under qemu-user, the emulator traces it: strace would
// see the emulator's own system calls, not the library's.
bool TracedByEmulator() {
    return KELVARO_EMULATED;
}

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
        Shell(std::string(KELVARO_EMULATOR) + " -strace -D " + trace + " " + ProbePath() + " " +
              args + " >/dev/null 2>&1");
    } else {
        Shell("strace -f -qq -o " + trace + " " + ProbeCommand(args) + " >/dev/null 2>&1");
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
            *why_not = std::string("the emulator (") + KELVARO_EMULATOR +
                       ") does not trace with -strace -D";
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

namespace {

// Under qemu-user the kernel sees the emulator's calls, made with the host's
// numbers: the build takes them from the host's headers, in the order
// openat, read, write, pread64.
#ifdef KELVARO_HOST_SYSCALLS
long HostCallNumber(long nr) {
    const long host[] = {KELVARO_HOST_SYSCALLS};
    const long guest[] = {SYS_openat, SYS_read, SYS_write, SYS_pread64};
    for (size_t i = 0; i < sizeof(guest) / sizeof(guest[0]); ++i) {
        if (guest[i] == nr) {
            return host[i];
        }
    }
    ADD_FAILURE() << "no host number for system call " << nr;
    return -1;
}
#endif

// Waits until thread tid sleeps in the system call nr, as the kernel sees it.
void WaitUntilBlockedIn(pid_t tid, long nr) {
#ifdef KELVARO_HOST_SYSCALLS
    nr = HostCallNumber(nr);
#endif
    std::string task = "/proc/self/task/" + std::to_string(tid);
    for (int tries = 0; tries < 3000; ++tries) {
        std::string stat = ReadWholeFile(task + "/stat");
        size_t paren = stat.rfind(')');
        bool sleeping = paren != std::string::npos && stat.compare(paren + 2, 1, "S") == 0;
        if (sleeping && strtol(ReadWholeFile(task + "/syscall").c_str(), nullptr, 10) == nr) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "thread " << tid << " never blocked in system call " << nr;
}

void CountSignal(int /*signo*/) {
    ++signal_hits;
}
struct sigaction previous_action;
}  // namespace

InterruptingSignal::InterruptingSignal()
    : tid_(static_cast<pid_t>(syscall(SYS_gettid))), thread_(pthread_self()) {
    signal_hits = 0;
    struct sigaction action = {};
    action.sa_handler = CountSignal;
    action.sa_flags = 0;  // no SA_RESTART: the interrupted call returns EINTR
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &previous_action);
}

InterruptingSignal::~InterruptingSignal() {
    sigaction(SIGUSR1, &previous_action, nullptr);
}

void InterruptingSignal::Interrupt(long nr, int times) const {
    for (int i = 0; i < times; ++i) {
        WaitUntilBlockedIn(tid_, nr);
        const int before = signal_hits.load();
        pthread_kill(thread_, SIGUSR1);
        for (int tries = 0; signal_hits.load() == before; ++tries) {
            if (tries == 10000) {
                ADD_FAILURE() << "the signal was never taken";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    WaitUntilBlockedIn(tid_, nr);
}

int InterruptingSignal::hits() {
    return signal_hits.load();
}

}  // namespace kelvaro_test
