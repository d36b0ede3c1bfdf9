/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The calls that may run at once, made from many threads at once: shared by
// the test program, which takes the log lines itself, and the probe, whose
// lines go through the log library it links.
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

// Runs every call of the table `rounds` times on each of `threads` threads,
// all starting together, and returns what went wrong (empty when every
// result and buffer was exact). `lines` gets the log lines the calls must
// have written, one per failure, sorted.
inline std::vector<std::string> RunConcurrentCalls(const std::string& dir, int threads, int rounds,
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
            --waiting;
            while (waiting.load() > 0) {
            }
            for (int round = 0; round < rounds; ++round) {
                char buf[64];
                memset(buf, 'x', sizeof(buf));
                if (sysfs_read(shared.c_str(), buf, sizeof(buf) - 1) != 1 ||
                    std::string(buf) != kSharedText) {
                    out.push_back(name + ": shared read gave " + buf);
                }
                if (sysfs_read(own.c_str(), buf, sizeof(buf) - 1) != 1 ||
                    std::string(buf) != OwnText(t)) {
                    out.push_back(name + ": own read gave " + buf);
                }
                if (sysfs_read(missing.c_str(), buf, sizeof(buf) - 1) != -1) {
                    out.push_back(name + ": missing read succeeded");
                }
                if (sysfs_write(own.c_str(), name.data(), static_cast<unsigned>(name.size())) != 1) {
                    out.push_back(name + ": own write failed");
                }
                if (sysfs_write(dir.c_str(), "1", 1) != -1) {
                    out.push_back(name + ": write to a directory succeeded");
                }
                std::string label = name + " value: " + std::to_string(t * 100000 + round);
                if (parse_num_from_string(label.data()) !=
                    static_cast<uint64_t>(t * 100000 + round)) {
                    out.push_back(name + ": parse of " + label);
                }
                std::string text = name + " holds no digit";
                if (parse_num_from_string(text.data()) != 0) {
                    out.push_back(name + ": parse of " + text);
                }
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
