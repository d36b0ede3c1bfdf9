/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The calls that may run at once, made from many threads at once: shared by
// the test program, which judges each call's whole outcome, and the probe,
// whose lines go through the log library it links.
#ifndef KELVARO_TESTS_CONCURRENT_CALLS_H_
#define KELVARO_TESTS_CONCURRENT_CALLS_H_

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kelvaro.h"

namespace kelvaro_test {

// Files the calls use, under dir: "shared" holds kSharedText, "own-<t>"
// holds OwnText(t), and "missing-<t>" does not exist. The caller makes them.
constexpr const char* kSharedText = "shared by every thread\n";
inline std::string ThreadName(int t) {
    return std::string("thread-") + static_cast<char>('a' + t % 26) +
           static_cast<char>('a' + t / 26);
}
inline std::string OwnText(int t) {
    return ThreadName(t) + " reads its own file\n";
}

// One call's outcome as a caller reports it: the result (sysfs_read,
// sysfs_write) or the value (parse_num_from_string), the text sysfs_read
// gave, and what else went wrong ("" when nothing).
struct CallOutcome {
    long long result = 0;
    std::string text;
    std::string wrong;
};

// Makes the calls as a program does, leaving their log lines to the log
// library it links: the probe's caller.
struct PlainCalls {
    static CallOutcome Read(const std::string& path, unsigned int limit) {
        std::string buf(limit + 1, 'x');
        const int result = sysfs_read(path.c_str(), &buf[0], limit);
        return {result, result == 1 ? std::string(buf.c_str()) : "", ""};
    }
    static CallOutcome Write(const std::string& path, const std::string& data) {
        return {sysfs_write(path.c_str(), data.data(), static_cast<unsigned int>(data.size())), "",
                ""};
    }
    static CallOutcome Parse(const std::string& text) {
        std::string copy = text;
        return {static_cast<long long>(parse_num_from_string(&copy[0])), "", ""};
    }
};

// Runs every call of the table `rounds` times on each of `threads` threads,
// all starting together, each through Calls (PlainCalls, or a caller that
// judges each call's whole outcome), and returns what went wrong (empty
// when every result, text and verdict was right). `lines` gets the log
// lines the calls must have written, one per failure, sorted.
template <typename Calls = PlainCalls>
std::vector<std::string> RunConcurrentCalls(const std::string& dir, int threads, int rounds,
                                            std::vector<std::string>* lines) {
    std::atomic<int> waiting{threads};
    std::vector<std::vector<std::string>> wrong(static_cast<size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const std::string name = ThreadName(t);
            const std::string shared = dir + "/shared";
            const std::string own = dir + "/own-" + name;
            const std::string missing = dir + "/missing-" + name;
            std::vector<std::string>& out = wrong[static_cast<size_t>(t)];
            auto expect = [&](const CallOutcome& got, long long result, const std::string& text,
                              const std::string& what) {
                if (got.result != result || got.text != text || !got.wrong.empty()) {
                    out.push_back(name + ": " + what + " gave " + std::to_string(got.result) +
                                  " \"" + got.text + "\" " + got.wrong);
                }
            };
            --waiting;
            while (waiting.load() > 0) {
            }
            for (int round = 0; round < rounds; ++round) {
                expect(Calls::Read(shared, 63), 1, kSharedText, "the shared read");
                expect(Calls::Read(own, 63), 1, OwnText(t), "its own read");
                expect(Calls::Read(missing, 63), -1, "", "the missing read");
                expect(Calls::Write(own, name), 1, "", "its own write");
                expect(Calls::Write(dir, "1"), -1, "", "the write to a directory");
                const long long value = t * 100000LL + round;
                expect(Calls::Parse(name + " value: " + std::to_string(value)), value, "",
                       "the parse of its value");
                expect(Calls::Parse(name + " holds no digit"), 0, "", "the parse of no digit");
            }
        });
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    lines->clear();
    for (int t = 0; t < threads; ++t) {
        const std::string name = ThreadName(t);
        for (int round = 0; round < rounds; ++round) {
            lines->push_back(dir + "/missing-" + name + ": No such file or directory\n");
            lines->push_back(dir + ": Is a directory\n");
            lines->push_back("Error occured when parsing: " + name +
                             " holds no digit Exiting parse function...");
        }
    }
    std::sort(lines->begin(), lines->end());
    std::vector<std::string> all;
    for (const auto& thread_wrong : wrong) {
        all.insert(all.end(), thread_wrong.begin(), thread_wrong.end());
    }
    return all;
}

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_CONCURRENT_CALLS_H_
