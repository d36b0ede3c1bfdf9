/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "fixtures.h"

#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "../contract/contract_numbers.h"
#include "temp_base.h"

namespace kelvaro_test {

// Gives tests scratch directories, awkward paths, FIFOs, descriptor counts and forked children. A
// TempDir's path_ is the root for the rest: PathWorlds hangs its four paths below one, and
// FifoTest puts its FIFO in the one its base class holds. The constructors report trouble with
// ADD_FAILURE, which does not stop them, so a test can go on with a path that was never made.
// DropRootInChild belongs inside a body run by InChild, because the process cannot get root back
// afterwards.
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
    // A failed removal is only printed; it does not fail the test.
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

// Reads to the end of the stream without asking for a size, so it serves /proc files too. A file
// that cannot be opened gives the same "" as an empty one.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

namespace {

// Appends names of `letter` to path up to `length` characters, making each
// directory when `make` says so.
std::string Nested(std::string path, size_t length, char letter, bool make) {
    while (path.size() + 1 < length) {
        size_t name = std::min<size_t>(200, length - path.size() - 1);
        // With 202 characters to go, a slash and a 200-letter name would leave 1, too few for
        // another name. Cutting the name to 199 leaves 2, which a slash and one letter fill
        // exactly.
        if (length - path.size() - 1 - name == 1) {
            --name;  // leaves room for one more name, not a bare slash
        }
        path += "/" + std::string(name, letter);
        // EEXIST passes, so a second call on the same base succeeds.
        if (make && mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            ADD_FAILURE() << "mkdir of a " << path.size() << "-character path: " << strerror(errno);
            break;
        }
    }
    return path;
}

}  // namespace

std::string DirectoryNearPathMax(const std::string& base) {
    return Nested(base, PATH_MAX - 100, 'd', true);
}

std::string LongPath(const std::string& base, size_t length) {
    return Nested(base + "/nonexistent", length, 'n', false);
}

PathWorlds::PathWorlds(const TempDir& dir)
    : missing(dir.path() + "/missing"),
      loop(dir.path() + "/loop"),
      deep(DirectoryNearPathMax(dir.path())),
      too_long(LongPath(dir.path(), kFarLength)) {
    // The link's target is its own path, so following it ends in ELOOP.
    if (symlink(loop.c_str(), loop.c_str()) != 0) {
        ADD_FAILURE() << "symlink " << loop << ": " << strerror(errno);
    }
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

void FifoTest::SetUp() {
    // Runs first so that the baseline count is taken even if the FIFO cannot be made: TearDown
    // still runs after a skip or a failure here.
    LeavesNoDescriptor::SetUp();
    if (mkfifo(fifo_.c_str(), 0600) == 0) {
        return;
    }
    const int err = errno;
    const std::string why = "mkfifo " + fifo_ + ": " + strerror(err);
    if (err != EACCES && err != EPERM) {
        FAIL() << why;
    }
    GTEST_SKIP() << why << " (where SELinux enforces, only root may make a FIFO in /data/local/tmp)";
}

bool InChild(const std::function<void()>& body) {
    // Empties the stdio buffers before the fork; otherwise the child would inherit pending output
    // and print it a second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        fflush(nullptr);
        // The child starts with a copy of the parent's test result, so a failure recorded before
        // the fork also makes this 1.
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
    // The user ID goes last: once setuid has given up root, the process may no longer change its
    // groups.
    ASSERT_EQ(setgroups(0, nullptr), 0) << strerror(errno);
    ASSERT_EQ(setgid(nobody), 0) << strerror(errno);
    ASSERT_EQ(setuid(nobody), 0) << strerror(errno);
}

}  // namespace kelvaro_test
