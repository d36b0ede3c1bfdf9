/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// What the tests stand on: temporary files and FIFOs, the descriptors a test
// leaves open, and child processes.
#ifndef KELVARO_TESTS_FIXTURES_H_
#define KELVARO_TESTS_FIXTURES_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../interposed/log_capture.h"

namespace kelvaro_test {

// A fresh directory under the system's temp dir, removed with its files.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // Creates (or replaces) name with content; returns its full path.
    std::string Write(const std::string& name, const std::string& content) const;

  private:
    std::string path_;
};

std::string ReadWholeFile(const std::string& path);

// Directories nested under base, each name short of NAME_MAX, so that the
// deepest one's path is near PATH_MAX: longer than any buffer an
// implementation might copy a path into, yet one the kernel opens. Returns
// that path.
std::string DirectoryNearPathMax(const std::string& base);

// A path of `length` characters under base, of names short of NAME_MAX, of
// which no directory exists; from PATH_MAX characters on, the kernel
// refuses it as too long.
std::string LongPath(const std::string& base, size_t length);

// The paths every function's table tries, under dir: one that names
// nothing, a link to itself, a directory at a path near PATH_MAX (see
// DirectoryNearPathMax) and a path far past PATH_MAX.
struct PathWorlds {
    explicit PathWorlds(const TempDir& dir);
    std::string missing;
    std::string loop;
    std::string deep;
    std::string too_long;
};

// Number of descriptors open in this process.
int OpenDescriptorCount();

// A test that starts with an empty log and fails when it ends with more
// descriptors open than it began with: the library closes what it opens.
class LeavesNoDescriptor : public ::testing::Test {
  protected:
    void SetUp() override {
        TakeLog();
        descriptors_ = OpenDescriptorCount();
    }
    void TearDown() override {
        EXPECT_EQ(OpenDescriptorCount(), descriptors_) << "a descriptor was left open";
    }
    TempDir dir_;

  private:
    int descriptors_ = 0;
};

// A test with a FIFO at fifo_, whose open waits for a writer and whose
// write waits for room, so that a signal interrupts either for real. It
// skips where this user may not make one, as the shell user of an SELinux
// device may not in /data/local/tmp; any other failure fails it.
class FifoTest : public LeavesNoDescriptor {
  protected:
    void SetUp() override;
    const std::string fifo_ = dir_.path() + "/fifo";
};

// Runs body in a forked child and returns true when it exited 0 with no
// failed expectation. Failures inside the child are printed by the child.
bool InChild(const std::function<void()>& body);

// Drops root for good in a child process, so that file modes apply to it
// as to any other user; does nothing for an ordinary user.
void DropRootInChild();

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_FIXTURES_H_
