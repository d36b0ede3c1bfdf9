/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// What the fuzz targets share: the input read as a script, a byte at a
// time, and the files and descriptors a script's world holds, which a
// target's Answers (tests/interposed/libc_interpose.h) serve in place of the
// kernel's, so that every call the library makes reaches the test
// program's definitions, is recorded as a test's would be, and is answered
// as the input decides.
#ifndef KELVARO_FUZZ_SCRIPTED_WORLD_H_
#define KELVARO_FUZZ_SCRIPTED_WORLD_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "../tests/interposed/libc_interpose.h"

namespace kelvaro_fuzz {

// Ends the process on a fault the target found, naming the rule broken
// (and, from a statement, the calls the library made), so that the line
// before a crash says what broke.
[[noreturn]] void Fault(const char* target, const std::string& what);

// The input, read a byte at a time; past its end every byte reads 0xff, so
// that every call goes through.
class Script {
  public:
    Script(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    uint8_t Next() {
        if (left_ == 0) {
            return 0xff;
        }
        --left_;
        return *data_++;
    }
    bool Done() const { return left_ == 0; }

  private:
    const uint8_t* data_;
    size_t left_;
};

// The fate of a system call, from its byte b: 0 when it goes through, EINTR
// when b < interrupted_below, errors[b % 8] when b < failed_below.
int Fate(uint8_t b, uint8_t interrupted_below, uint8_t failed_below, const int (&errors)[8]);

// The files of a world, and the descriptors open on them, as a kernel keeps
// them: an open takes the lowest free descriptor, 0 included; each has its
// access mode and file position.
class Files {
  public:
    enum Kind { kAttribute, kDirectory, kMissing };
    struct File {
        std::string path;
        Kind kind;
        std::string content;
    };
    std::vector<File> files;

    // The file at path, or -1.
    int Find(const char* path) const;

    // The process holds the `held` lowest descriptors, open on no file of
    // the world's, and none other.
    void Hold(int held);

    // Opens file `file` for the access of `flags`; returns the descriptor.
    int Open(int file, int flags);

    // Whether fd is open: held by the process, or on a file.
    bool IsOpen(int fd) const;

    // The file fd serves when open on one for `access` (O_RDONLY or
    // O_WRONLY; -1 for any), else -1.
    int FileOf(int fd, int access = -1) const;

    // Releases fd.
    void Release(int fd);

    // The bytes a read of `count` at `offset` (the file position when
    // negative) can deliver from fd's file: what lies between the offset and
    // the end.
    size_t Available(int fd, size_t count, long long offset) const;

    // Copies n bytes of fd's file at `offset` (the file position, which
    // moves, when negative) into buf.
    void Deliver(int fd, void* buf, size_t n, long long offset);

    // Writes n bytes at fd's file position, which moves.
    void Take(int fd, const void* buf, size_t n);

    // Whether a descriptor on a file is open that is none of `kept`.
    bool LeftOpen(const std::vector<int>& kept) const;

  private:
    struct Descriptor {
        int file = -1;  // -1 free, -2 the process's own
        int access = 0;
        size_t position = 0;
    };
    std::vector<Descriptor> fds_;
};

// The copy of the library a target loads carries no coverage
// instrumentation, since it is loaded and unloaded for every input; so the
// target tells libFuzzer what the library did instead. Each pair of
// consecutive calls the library made, by kind and by whether each failed,
// counts as a feature of the input, as an edge of the target's own code
// does, and a corpus keeps the inputs that lead the library along paths of
// its own.
void CountCalls(const std::vector<kelvaro_test::CallEvent>& events);

// A target's world: the script, the files, and the answers to the
// library's calls, which the target's subclass gives as its bytes decide.
class ScriptedWorld : public kelvaro_test::Answers {
  public:
    ScriptedWorld(const char* target, const uint8_t* data, size_t size)
        : script(data, size), target_(target) {}

    Script script;
    Files files;

    // Starts counting the calls of one library call: one that goes on past
    // any the script's files can need never ends.
    void StartCall() { calls_ = 0; }

    [[noreturn]] void Fault(const std::string& what) const { kelvaro_fuzz::Fault(target_, what); }

  protected:
    // Counts a call of the library's, ending the process past the bound.
    void Counted();

    // A failed call's answer: -1, errno err.
    static int Failed(int err);

  private:
    const char* target_;
    long calls_ = 0;
};

}  // namespace kelvaro_fuzz

#endif  // KELVARO_FUZZ_SCRIPTED_WORLD_H_
