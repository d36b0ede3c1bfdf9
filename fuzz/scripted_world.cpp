/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "scripted_world.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace kelvaro_fuzz {
namespace {

using kelvaro_test::CallEvent;

// A call's state: its kind and its outcome (kOutcomes of them, Outcome);
// one more for the start of a call.
constexpr size_t kOutcomes = 16;
// The extra state takes the last index, kStates - 1. The table has room for kinds up to kFree: a
// higher one would make StateOf reach that index or run past it.
constexpr size_t kStates = kOutcomes * (CallEvent::kFree + 1) + 1;

// libFuzzer reads the counters in this section as features of an input, and
// clears them before each.
__attribute__((section("__libfuzzer_extra_counters"))) uint8_t library_calls[kStates * kStates];

// A call's outcome: a system call whole, failed, short or of no bytes; an
// allocation granted or refused; a text or a line by the order of
// magnitude of its length.
size_t Outcome(const CallEvent& e) {
    switch (e.kind) {
        case CallEvent::kRead:
        case CallEvent::kWrite:
        case CallEvent::kPread:
            // Failure is tested first, so the cast sees no negative result. A call that asked for
            // no bytes is told apart from a short one: 4 of 10 bytes gives 2, as does 0 of 10.
            return e.result < 0                                          ? 1
                   : e.count == 0                                        ? 3
                   : static_cast<unsigned long long>(e.result) < e.count ? 2
                                                                         : 0;
        case CallEvent::kMalloc:
        case CallEvent::kCalloc:
        case CallEvent::kRealloc:
            return e.returned == nullptr ? 1 : 0;
        case CallEvent::kStrerror:
        case CallEvent::kStrerrorR:
        case CallEvent::kLog: {
            size_t magnitude = 0;
            // Counts the bits of the length, at most 11, so the outcome stays within 4 to 15:
            // length 5 takes three shifts and gives 7, an empty text gives 4, and 1024 or more
            // gives 15.
            for (size_t length = e.data.size(); length > 0 && magnitude < kOutcomes - 5;
                 length >>= 1) {
                ++magnitude;
            }
            return 4 + magnitude;
        }
        default:
            return e.result < 0 ? 1 : 0;
    }
}

size_t StateOf(const CallEvent& e) {
    return kOutcomes * static_cast<size_t>(e.kind) + Outcome(e);
}

}  // namespace

void CountCalls(const std::vector<CallEvent>& events) {
    size_t before = kStates - 1;
    for (const CallEvent& e : events) {
        const size_t state = StateOf(e);
        uint8_t& counter = library_calls[before * kStates + state];
        // Stops at 255: wrapping to 0 would make a frequent pair look as if it had never happened.
        if (counter < 255) {
            ++counter;
        }
        before = state;
    }
}

void Fault(const char* target, const std::string& what) {
    fprintf(stderr, "%s: %s\n", target, what.c_str());
    abort();
}

void ScriptedWorld::Counted() {
    if (++calls_ > 100000) {
        Fault("a call that never ends");
    }
}

int ScriptedWorld::Failed(int err) {
    errno = err;
    return -1;
}

// The interrupted range is tested first, so failures take only what lies between the two bounds:
// with bounds 16 and 32, byte 20 gives errors[4]. Byte 0xff is below no uint8_t bound, so an
// exhausted script lets calls through.
int Fate(uint8_t b, uint8_t interrupted_below, uint8_t failed_below, const int (&errors)[8]) {
    if (b < interrupted_below) {
        return EINTR;
    }
    if (b < failed_below) {
        return errors[b % 8];
    }
    return 0;
}

int Files::Find(const char* path) const {
    for (size_t i = 0; i < files.size(); ++i) {
        if (files[i].path == path) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Replaces the whole table, dropping descriptors opened earlier; after Hold(3) the next Open
// returns 3.
void Files::Hold(int held) {
    fds_.assign(static_cast<size_t>(held), Descriptor{-2, O_RDWR, 0});
}

int Files::Open(int file, int flags) {
    size_t fd = 0;
    while (fd < fds_.size() && fds_[fd].file != -1) {
        ++fd;
    }
    if (fd == fds_.size()) {
        fds_.emplace_back();
    }
    fds_[fd] = Descriptor{file, flags & O_ACCMODE, 0};
    return static_cast<int>(fd);
}

bool Files::IsOpen(int fd) const {
    return fd >= 0 && static_cast<size_t>(fd) < fds_.size() && fds_[fd].file != -1;
}

// A descriptor the process holds (-2) is open yet serves no file, so it gives -1 here too.
int Files::FileOf(int fd, int access) const {
    if (!IsOpen(fd) || fds_[fd].file < 0) {
        return -1;
    }
    const Descriptor& d = fds_[fd];
    return access < 0 || d.access == O_RDWR || d.access == access ? d.file : -1;
}

void Files::Release(int fd) {
    if (IsOpen(fd)) {
        fds_[fd].file = -1;
    }
}

// fd must be open on a file, since FileOf's result is used as an index unchecked. A position at or
// past the end gives 0 instead of wrapping the subtraction: 10 bytes read from 8 leave 2.
size_t Files::Available(int fd, size_t count, long long offset) const {
    const std::string& content = files[FileOf(fd)].content;
    const size_t at = offset < 0 ? fds_[fd].position : static_cast<size_t>(offset);
    return at < content.size() ? std::min(count, content.size() - at) : 0;
}

// n must not exceed what Available gives for the same fd and offset, as the copy checks no bounds.
void Files::Deliver(int fd, void* buf, size_t n, long long offset) {
    const std::string& content = files[FileOf(fd)].content;
    const size_t at = offset < 0 ? fds_[fd].position : static_cast<size_t>(offset);
    memcpy(buf, content.data() + at, n);
    if (offset < 0) {
        fds_[fd].position += n;
    }
}

void Files::Take(int fd, const void* buf, size_t n) {
    std::string& content = files[FileOf(fd)].content;
    const size_t at = fds_[fd].position;
    // Grows the content only when the write passes its end; bytes behind a shorter write stay:
    // "XY" at position 2 of "abcdef" leaves "abXYef".
    if (content.size() < at + n) {
        content.resize(at + n);
    }
    content.replace(at, n, static_cast<const char*>(buf), n);
    fds_[fd].position += n;
}

bool Files::LeftOpen(const std::vector<int>& kept) const {
    for (size_t fd = 0; fd < fds_.size(); ++fd) {
        // Skips both free slots and the process's own descriptors, whose file is negative.
        if (fds_[fd].file >= 0 &&
            std::find(kept.begin(), kept.end(), static_cast<int>(fd)) == kept.end()) {
            return true;
        }
    }
    return false;
}

}  // namespace kelvaro_fuzz
