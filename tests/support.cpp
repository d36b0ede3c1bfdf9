#include "support.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "temp_base.h"

#ifndef KELVARO_EMULATOR
#define KELVARO_EMULATOR ""
#endif

namespace {

std::mutex log_mutex;
std::vector<kelvaro_test::LogLine>& captured() {
    static std::vector<kelvaro_test::LogLine> lines;
    return lines;
}

std::atomic<int> preads_to_interrupt{0};
std::atomic<long> preads_through{0};
std::atomic<int> signal_hits{0};

using PreadFn = ssize_t (*)(int, void*, size_t, off_t);

PreadFn real_pread() {
    static auto fn = reinterpret_cast<PreadFn>(dlsym(RTLD_NEXT, "pread"));
    return fn;
}

ssize_t counted_pread(int fd, void* buf, size_t count, off_t offset) {
    int left = preads_to_interrupt.load();
    while (left > 0) {
        if (preads_to_interrupt.compare_exchange_weak(left, left - 1)) {
            errno = EINTR;
            return -1;
        }
    }
    ++preads_through;
    return real_pread()(fd, buf, count, offset);
}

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

// The library's log call lands here instead of in liblog: the test program
// defines it, and a program's own definition comes first for every library.
extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char* tag,
                                                                          const char* fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(log_mutex);
    captured().push_back({prio, tag, text});
    return 1;
}

// Every pread of the library comes through here; see InterruptNextPreads.
extern "C" __attribute__((visibility("default"))) ssize_t pread(int fd, void* buf, size_t count,
                                                                off_t offset) {
    return counted_pread(fd, buf, count, offset);
}

namespace kelvaro_test {

std::vector<LogLine> TakeLog() {
    std::lock_guard<std::mutex> lock(log_mutex);
    std::vector<LogLine> lines;
    lines.swap(captured());
    return lines;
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
        _exit(::testing::Test::HasFailure() ? 1 : 0);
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

bool StraceUsable(std::string* why_not) {
    if (KELVARO_EMULATED) {
        *why_not =
            "under user-mode emulation strace sees the emulator's system calls, not the library's";
        return false;
    }
    if (system("strace -o /dev/null true >/dev/null 2>&1") != 0) {
        *why_not = "strace is missing or may not trace here";
        return false;
    }
    return true;
}

std::vector<std::string> TraceProbe(const std::string& args) {
    std::string trace = TempBase() + "/kelvaro-trace-XXXXXX";
    int fd = mkstemp(trace.data());
    EXPECT_GE(fd, 0);
    close(fd);
    Shell("strace -f -qq -o " + trace + " " + ProbeCommand(args) + " >/dev/null 2>&1");
    std::vector<std::string> lines;
    std::ifstream in(trace);
    // "1234  pread64(3, ...)      = 6" becomes "pread64(3, ...) = 6".
    const std::regex pid("^[0-9]+ +");
    const std::regex padding(" +=");
    for (std::string line; std::getline(in, line);) {
        lines.push_back(std::regex_replace(std::regex_replace(line, pid, ""), padding, " ="));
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

void InterruptNextPreads(int count) {
    preads_to_interrupt = count;
}

long PreadCalls() {
    return preads_through.load();
}

namespace {

// Waits until thread tid sleeps in the system call nr (any sleep when the
// thread's system calls cannot be seen, as under emulation).
void WaitUntilBlockedIn(pid_t tid, long nr) {
    std::string task = "/proc/self/task/" + std::to_string(tid);
    for (int tries = 0; tries < 3000; ++tries) {
        std::string stat = ReadWholeFile(task + "/stat");
        size_t paren = stat.rfind(')');
        bool sleeping = paren != std::string::npos && stat.compare(paren + 2, 1, "S") == 0;
        if (sleeping && KELVARO_EMULATED) {
            // Give the emulated thread time to settle in its call.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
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
