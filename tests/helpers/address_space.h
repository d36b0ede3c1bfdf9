/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// Runs a process short of address space, for the tests of a refused
// allocation; shared by the test program and the probe.
#ifndef KELVARO_TESTS_ADDRESS_SPACE_H_
#define KELVARO_TESTS_ADDRESS_SPACE_H_

#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "../interposed/allocator.h"

#ifndef KELVARO_EMULATED
#define KELVARO_EMULATED 0
#endif

namespace kelvaro_test {

// While alive, leaves this process about `headroom` more bytes of address
// space to map, in one piece. RLIMIT_AS does it where the kernel applies it.
// qemu-user applies no RLIMIT_AS to the program it runs, but a 32-bit guest
// has only 4 GiB to map: there the rest is covered with inaccessible
// mappings, which cost no memory. A 64-bit guest's space cannot be covered
// so: there the program's own allocator refuses any request past the
// headroom.
class AddressSpaceLimit {
  public:
    explicit AddressSpaceLimit(size_t headroom) {
        rlimit limit = {static_cast<rlim_t>(MappedBytes() + headroom), RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
        if (sizeof(void*) > 4) {
            if (KELVARO_EMULATED) {
                RefuseAllocationsAbove(headroom);
                refusing_ = true;
            }
            return;
        }
        // The room to leave is taken first, so that it stays one piece.
        void* room = headroom > 0 ? Map(headroom) : nullptr;
        const size_t page = static_cast<size_t>(getpagesize());
        taken_.reserve(kMostMappings);  // nothing to allocate once memory is short
        for (size_t size = size_t{1} << 30; size >= page && taken_.size() < kMostMappings;) {
            void* taken = Map(size);
            if (taken == nullptr) {
                size /= 2;
            } else {
                taken_.emplace_back(taken, size);
            }
        }
        if (room != nullptr) {
            munmap(room, headroom);
        }
    }

    ~AddressSpaceLimit() {
        if (refusing_) {
            RefuseAllocationsAbove(SIZE_MAX);
        }
        for (const auto& [start, size] : taken_) {
            munmap(start, size);
        }
        rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &limit);
    }

    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  private:
    // Far more than halving sizes from 1 GiB down to a page take of 4 GiB.
    static constexpr size_t kMostMappings = 1024;

    static void* Map(size_t size) {
        void* start =
            mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return start == MAP_FAILED ? nullptr : start;
    }

    // What the process has mapped now (VmSize).
    static size_t MappedBytes() {
        FILE* status = fopen("/proc/self/status", "re");
        char line[256];
        unsigned long kb = 0;
        while (status != nullptr && fgets(line, sizeof(line), status) != nullptr) {
            sscanf(line, "VmSize: %lu kB", &kb);
        }
        if (status != nullptr) {
            fclose(status);
        }
        return static_cast<size_t>(kb) << 10;
    }

    std::vector<std::pair<void*, size_t>> taken_;
    bool refusing_ = false;
};

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_ADDRESS_SPACE_H_
