/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Fixtures shared by the tests: the captured log, temporary files, child
// processes and the probe program.
#ifndef KELVARO_TESTS_SUPPORT_H_
#define KELVARO_TESTS_SUPPORT_H_

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "allocator.h"

namespace kelvaro_test {

// One message as the library handed it to __android_log_print.
struct LogLine {
    int priority;
    std::string tag;
    std::string text;
    bool operator==(const LogLine& other) const {
        return priority == other.priority && tag == other.tag && text == other.text;
    }
};

// Shows a line as its text in a failed comparison, not as bytes.
void PrintTo(const LogLine& line, std::ostream* out);

// Returns the messages logged since the last call, and forgets them.
std::vector<LogLine> TakeLog();

// The line the library writes for a failure, at error priority under its tag.
LogLine ErrorLine(const std::string& text);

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

// Makes a FIFO at path. Returns false with the reason when this user may not
// make one there, as the shell user of an SELinux device may not in
// /data/local/tmp; any other failure also fails the test.
bool MakeFifo(const std::string& path, std::string* why_not);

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

// Runs body in a forked child and returns true when it exited 0 with no
// failed expectation. Failures inside the child are printed by the child.
bool InChild(const std::function<void()>& body);

// Drops root for good in a child process, so that file modes apply to it
// as to any other user; does nothing for an ordinary user.
void DropRootInChild();

// What RunProbe returns of the probe's output.
enum class ProbeOutput { kStdout, kStderr, kBoth };

// Runs the probe program with args (under the emulator in a cross build) and
// returns the output asked for; with kBoth, stderr goes first into stdout.
std::string RunProbe(const std::string& args, ProbeOutput output = ProbeOutput::kStdout);

// Whether the probe's system calls can be traced here: by strace, or under
// qemu-user by the emulator itself; the reason why not otherwise.
bool TraceUsable(std::string* why_not);

// Runs the probe with args under the tracer and returns its system calls, one
// a line, in strace's form: "name(arg, arg) = result", without the process id
// in front, and with each open's flags as the caller asked for them: without
// a flag that the C library adds to every open of its own accord. Where the
// tracer shows only a buffer's address (qemu), the data a read or write moved
// reads "?"; TracedData gives what the line holds either way.
std::vector<std::string> TraceProbe(const std::string& args);

// A line of qemu's -strace in strace's form, for a 32-bit or a 64-bit guest:
// "123 pread64(3,1073778840,4095,0,0,0) = 6" becomes
// "pread64(3, ?, 4095, 0) = 6"; a line of another form comes back as it is.
std::string FromQemu(const std::string& line, bool guest_is_64_bit);

// The data of a read or write as a trace line shows it: the quoted bytes
// under strace, or "?" where the tracer shows no data.
std::string TracedData(const std::string& quoted);

// The probe's calls from its first open of file on, with that descriptor's
// number written as "fd" (the number depends on what the probe inherited;
// the loader's own calls come before).
std::vector<std::string> TraceFileCalls(const std::string& args, const std::string& file);

// The C library calls the library makes, as the test program's own
// definitions take them (interpose.cpp), on every target: the host, under
// qemu-user and as the platform's test module.
enum class LibcCall { kOpen, kRead, kWrite, kPread, kClose, kCount };

// Lets the next `after` calls of `call` in this process through, then makes
// the `times` calls after them fail with errno `err`: an open, read, write or
// pread before it reaches the kernel, a close after it has released the
// descriptor, as Linux's close does whatever it reports. Some faults are out
// of a test's reach otherwise: an interrupted open of a regular file, an I/O
// error, a failing close, a failure late in a pass.
void FailNextCalls(LibcCall call, int err, int times = 1, int after = 0);

// Calls of `call` made in this process so far, the failed ones included.
long Calls(LibcCall call);

// While alive, strerror and strerror_r describe err as text, so that a test
// can meet a description longer than the C locale's, as a translation's.
class ErrorText {
  public:
    ErrorText(int err, const std::string& text);
    ~ErrorText();
    ErrorText(const ErrorText&) = delete;
    ErrorText& operator=(const ErrorText&) = delete;

  private:
    std::string text_;
};

// Installs a SIGUSR1 handler without SA_RESTART while alive, so that a
// blocking call of the thread that made it sees a real EINTR.
class InterruptingSignal {
  public:
    InterruptingSignal();
    ~InterruptingSignal();
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;
    // From another thread: interrupts the thread `times` times while it sleeps
    // in system call nr, then waits until it sleeps there again.
    void Interrupt(long nr, int times) const;
    // Signals taken so far.
    static int hits();

  private:
    pid_t tid_;
    pthread_t thread_;
};

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_SUPPORT_H_
