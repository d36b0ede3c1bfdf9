/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Polling a kernel file: reread_file against the two preads it cannot avoid,
// and against the usual ways of reading a file anew on every poll.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/helpers/temp_base.h"
#include "kelvaro.h"
#include "ratio_reporter.h"

namespace {

using kelvaro_bench::AddRatio;

// The floor: the read pass reduced to its two system calls, into a buffer
// of the capacity reread_file settles at for this file.
void Floor(benchmark::State& state, const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // With 4096-byte pages room runs 4095, 8191, 16383, 32767, and the 20 KB scratch file stops at
    // the last. The loop asks for room + 1 bytes and ends only once fewer than room arrive, which
    // leaves the second timed pread at least one byte to ask for.
    size_t room = static_cast<size_t>(getpagesize()) - 1;
    std::vector<char> buf(room + 1);
    for (ssize_t got = 0;
         (got = pread(fd, buf.data(), buf.size(), 0)) >= static_cast<ssize_t>(room);) {
        room = room * 2 + 1;
        buf.resize(room + 1);
    }
    for (auto _ : state) {
        ssize_t got = pread(fd, buf.data(), room, 0);
        // Starts where the first pread stopped. A return of 0 here confirms the end of the file,
        // which a short first read alone does not.
        ssize_t end = pread(fd, buf.data() + got, room - static_cast<size_t>(got), got);
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
    }
    close(fd);
}

void Poll(benchmark::State& state, const std::string& path) {
    reread_data record = {path.c_str(), -1};
    // This first call stays outside the timing: it leaves an open descriptor in the record, so the
    // loop measures repeated polls alone. After a failure the run is marked as an error, and the
    // reporter then prints no ratio that needs it.
    if (reread_file(&record) == nullptr) {
        state.SkipWithError("reread_file failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(reread_file(&record));
        benchmark::ClobberMemory();
    }
    close(record.file_fd);
}

void OpenReadClose(benchmark::State& state, const std::string& path) {
    // Allocated once, ahead of the loop, so that the timing holds the system calls and not the
    // allocation. One read takes the place of a loop, with no second call to confirm the end of
    // the file.
    std::vector<char> buf(64 * 1024);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = read(fd, buf.data(), buf.size() - 1);
        close(fd);
        benchmark::DoNotOptimize(got);
        benchmark::ClobberMemory();
    }
}

// What a caller writes without this library: size the string from fstat
// (which reports 0 or a page for kernel files), then read to end of file.
void ReadIntoString(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        std::string content;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st = {};
        fstat(fd, &st);
        content.resize(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096));
        size_t have = 0;
        for (;;) {
            // A full string has to grow before the next read, because a read of zero bytes returns
            // 0 and would pass for the end of the file. The 20475-byte scratch file fills its
            // string exactly, so the string doubles to 40950 just to see that end.
            if (have == content.size()) {
                content.resize(content.size() * 2);
            }
            ssize_t got = read(fd, content.data() + have, content.size() - have);
            if (got <= 0) {
                break;
            }
            have += static_cast<size_t>(got);
        }
        // Cuts off the zero bytes that resize left behind the content.
        content.resize(have);
        close(fd);
        benchmark::DoNotOptimize(content.data());
    }
}

// The stream closes in its destructor at the end of each pass, so opening and closing are both
// timed, as is the copy that str() makes.
void Ifstream(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        std::ifstream in(path);
        std::ostringstream all;
        all << in.rdbuf();
        std::string content = all.str();
        benchmark::DoNotOptimize(content.data());
    }
}

std::string SysfsAttribute() {
    for (const char* path :
         {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
          "/sys/class/net/lo/mtu"}) {
        if (access(path, R_OK) == 0) {
            return path;
        }
    }
    // With an empty path the registration below leaves this file out.
    return "";
}

// A regular file of about 20 KB, removed when the run ends.
struct ScratchFile {
    std::string path;
    // The one instance is a static, so this runs at normal exit, after the benchmarks have
    // finished with the file. An empty path means none was created.
    ~ScratchFile() {
        if (!path.empty()) {
            unlink(path.c_str());
        }
    }
};

std::string RegularFile() {
    // The initializer runs on the first call only; later calls return the same path.
    static ScratchFile file{[] {
        std::string name = kelvaro_test::TempBase() + "/kelvaro-bench-XXXXXX";
        int fd = mkstemp(name.data());
        if (fd < 0) {
            return std::string();
        }
        std::string line =
            "0123456789abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\n";
        std::string content;
        // Whole lines only: 273 lines of 75 bytes make 20475, and one more would pass 20480.
        while (content.size() + line.size() <= 20 * 1024) {
            content += line;
        }
        bool written =
            write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        close(fd);
        if (!written) {
            unlink(name.c_str());
            return std::string();
        }
        return name;
    }()};
    return file.path;
}

// Initializing this constant registers the benchmarks and their ratios before main starts to run
// them.
const int kRegistered = [] {
    struct File {
        const char* label;
        std::string path;
    };
    std::vector<File> files = {
        {"sysfs", SysfsAttribute()}, {"loadavg", "/proc/loadavg"}, {"file20k", RegularFile()}};
    struct Method {
        const char* name;
        void (*fn)(benchmark::State&, const std::string&);
    } methods[] = {{"floor", Floor},
                   {"poll", Poll},
                   {"open_read_close", OpenReadClose},
                   {"string", ReadIntoString},
                   {"ifstream", Ifstream}};
    for (const File& file : files) {
        if (file.path.empty()) {
            continue;
        }
        for (const Method& m : methods) {
            std::string name = std::string(m.name) + "/" + file.label;
            benchmark::RegisterBenchmark(name.c_str(), m.fn, file.path);
        }
        std::string label = file.label;
        // These names must match the registered ones exactly, or the reporter finds no time and
        // drops the ratio. The target is text to print beside the value; nothing compares the two.
        AddRatio({"poll/" + label, "floor/" + label, "<= 1.05"});
        AddRatio({"open_read_close/" + label, "poll/" + label, label == "sysfs" ? ">= 1.5" : ""});
        AddRatio({"string/" + label, "poll/" + label, ""});
        AddRatio({"ifstream/" + label, "poll/" + label, ""});
    }
    return 0;
}();

}  // namespace
