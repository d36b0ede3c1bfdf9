/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// reread_file: a complete snapshot from offset 0 on every call, through a
// descriptor kept in the caller's record, in one shared buffer that grows.
// The tests only measure the buffer with malloc_usable_size; bionic refuses
// the call at _FORTIFY_SOURCE=3 unless told so.
#define __BIONIC_DISABLE_MALLOC_USABLE_SIZE_FORTIFY_WARNINGS
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <string>

#include "helpers/address_space.h"
#include "helpers/allocator.h"
#include "helpers/fixtures.h"
#include "helpers/libc_interpose.h"
#include "helpers/run_probe.h"
#include "helpers/sanitizer.h"
#include "kelvaro.h"

namespace kelvaro_test {
namespace {

const int kPage = getpagesize();

std::string Bytes(size_t n) {
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>('a' + gen() % 26);
    }
    return s;
}

class RereadFile : public ::testing::Test {
  protected:
    void SetUp() override { TakeLog(); }
    void TearDown() override {
        for (reread_data* r : {&record_, &other_}) {
            if (r->file_fd != -1) {
                close(r->file_fd);
            }
        }
    }

    TempDir dir_;
    std::string path_ = dir_.path() + "/attr";
    reread_data record_ = {path_.c_str(), -1};
    std::string other_path_ = dir_.path() + "/other";
    reread_data other_ = {other_path_.c_str(), -1};
};

TEST_F(RereadFile, KeepsTheDescriptorAndReturnsFreshContent) {
    dir_.Write("attr", "first\n");
    const char* text = reread_file(&record_);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "first\n");
    const int fd = record_.file_fd;
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    dir_.Write("attr", "2\n");  // shorter: the old tail must not show
    EXPECT_STREQ(reread_file(&record_), "2\n");
    dir_.Write("attr", "");
    EXPECT_STREQ(reread_file(&record_), "");
    EXPECT_EQ(record_.file_fd, fd) << "the kept descriptor serves every poll";
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(RereadFile, SteadyPollOpensAndAllocatesNothing) {
    // Counted at the libc boundary, where every target can look: two preads
    // a poll, the content and end of file, and nothing else.
    dir_.Write("attr", "12345\n");
    ASSERT_NE(reread_file(&record_), nullptr);
    const long opens = Calls(LibcCall::kOpen);
    const long preads = Calls(LibcCall::kPread);
    const long closes = Calls(LibcCall::kClose);
    const long allocations = Allocations();
    const int polls = 20;
    bool all_fresh = true;
    for (int i = 0; i < polls; ++i) {
        all_fresh = all_fresh && strcmp(reread_file(&record_), "12345\n") == 0;
    }
    EXPECT_TRUE(all_fresh);
    EXPECT_EQ(Calls(LibcCall::kPread) - preads, 2 * polls);
    EXPECT_EQ(Calls(LibcCall::kOpen), opens);
    EXPECT_EQ(Calls(LibcCall::kClose), closes);
    if (AllocationsCounted()) {
        EXPECT_EQ(Allocations(), allocations) << "a poll allocated";
    }
}

TEST_F(RereadFile, IgnoresAndKeepsTheFilePosition) {
    dir_.Write("attr", "0123456789");
    ASSERT_NE(reread_file(&record_), nullptr);
    ASSERT_EQ(lseek(record_.file_fd, 7, SEEK_SET), 7);
    EXPECT_STREQ(reread_file(&record_), "0123456789");
    EXPECT_EQ(lseek(record_.file_fd, 0, SEEK_CUR), 7);
}

TEST_F(RereadFile, ReturnsContentWithNulWhole) {
    const std::string content("ab\0cd", 5);
    dir_.Write("attr", content);
    const char* text = reread_file(&record_);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, 6), content + '\0');
}

TEST_F(RereadFile, RecordsShareOneBuffer) {
    dir_.Write("attr", "one");
    dir_.Write("other", "two");
    const char* first = reread_file(&record_);
    ASSERT_NE(first, nullptr);
    const char* second = reread_file(&other_);
    EXPECT_EQ(second, first);
    EXPECT_STREQ(first, "two") << "the next call overwrites the text";
    EXPECT_NE(record_.file_fd, other_.file_fd);
}

TEST_F(RereadFile, MissingPathLeavesTheRecordClosed) {
    // Every poll of a failing file fails, and logs, anew.
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_EQ(reread_file(&record_), nullptr);
        EXPECT_EQ(errno, ENOENT);
        EXPECT_EQ(record_.file_fd, -1);
        EXPECT_EQ(TakeLog(),
                  std::vector<LogLine>{ErrorLine(path_ + " open: No such file or directory")})
            << "poll " << poll;
    }
    dir_.Write("attr", "now here");
    EXPECT_STREQ(reread_file(&record_), "now here");
}

// Every value but -1 is read as an open descriptor, without a check and
// without an open: one that is not open fails the read, which is logged, the
// record closed, and the next call opens the path.
TEST_F(RereadFile, EveryValueButMinusOneIsADescriptor) {
    dir_.Write("attr", "value");
    const int stale = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stale, 0);
    close(stale);  // the caller closed it and left the number in the record
    ASSERT_EQ(fcntl(1000, F_GETFD), -1) << "descriptor 1000 must not be open";
    const struct {
        const char* what;
        int fd;
    } cases[] = {
        {"never opened", 1000}, {"stale", stale}, {"-2", -2}, {"INT_MIN", INT_MIN}, {"-100", -100},
    };
    for (const auto& c : cases) {
        record_.file_fd = c.fd;
        const long opens = Calls(LibcCall::kOpen);
        errno = 0;
        EXPECT_EQ(reread_file(&record_), nullptr) << c.what;
        EXPECT_EQ(errno, EBADF) << c.what << ": the read's error";
        EXPECT_EQ(Calls(LibcCall::kOpen), opens) << c.what << " taken for closed";
        EXPECT_EQ(record_.file_fd, -1) << c.what;
        EXPECT_EQ(TakeLog(), std::vector<LogLine>{ErrorLine(path_ + " read: Bad file descriptor")})
            << c.what;
        EXPECT_STREQ(reread_file(&record_), "value") << c.what;
        EXPECT_GE(record_.file_fd, 0);
        close(record_.file_fd);
    }
    record_.file_fd = -1;
}

TEST_F(RereadFile, ReadFailureClosesTheDescriptorItOpened) {
    // A directory opens, but cannot be read: its descriptor is closed again.
    reread_data dir_record = {dir_.path().c_str(), -1};
    int before = OpenDescriptorCount();
    EXPECT_EQ(reread_file(&dir_record), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(dir_record.file_fd, -1);
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_EQ(TakeLog(), std::vector<LogLine>{ErrorLine(dir_.path() + " read: Is a directory")});
}

TEST_F(RereadFile, RetriesInterruptedPread) {
    dir_.Write("attr", "steady");
    ASSERT_NE(reread_file(&record_), nullptr);
    const long before = Calls(LibcCall::kPread);
    FailNextCalls(LibcCall::kPread, EINTR, 5);
    EXPECT_STREQ(reread_file(&record_), "steady");
    EXPECT_TRUE(TakeLog().empty());
    // Counted at the libc boundary, so also where no tracer looks: five
    // interrupted, then the content, then end of file.
    EXPECT_EQ(Calls(LibcCall::kPread) - before, 5 + 2);
}

TEST_F(RereadFile, FailedFirstAllocationIsLoggedAndTriedAgain) {
    if (kUnderSanitizerAllocator) {
        GTEST_SKIP() << "the sanitizer's own allocator aborts once no memory can be mapped";
    }
#if defined(__BIONIC__) && defined(__LP64__)
    GTEST_SKIP() << "a 64-bit bionic allocator (scudo's primary) reserves its regions up front, "
                    "so RLIMIT_AS at the current size does not stop small allocations";
#endif
    // The buffer is allocated once per process, so a fresh one (the probe)
    // shows the first allocation failing: null, errno the allocator's, the
    // record untouched, and the next call, with memory to spare, allocates
    // and reads.
    dir_.Write("attr", "later");
    std::string out = RunProbe("nomem " + path_, ProbeOutput::kBoth);
    EXPECT_EQ(out, "E libkelvaro: buf allocation failed\nnull -1 ENOMEM later\n");
}

// The cases below depend on the shared buffer's capacity, so each runs in a
// child of its own that starts from the buffer this process has not grown.

size_t Capacity(const char* buf) {
    return malloc_usable_size(const_cast<char*>(buf));
}

TEST_F(RereadFile, GrowsOnlyWhenAPassFillsTheBuffer) {
    const size_t page = static_cast<size_t>(kPage);
    struct Case {
        size_t size;
        size_t min_capacity;
    } cases[] = {
        {0, page},
        {page - 2, page},            // fits with a byte to spare
        {page - 1, 2 * page},        // fills the buffer: one doubling
        {5 * page + 123, 8 * page},  // several doublings
    };
    for (const Case& c : cases) {
        const std::string content = Bytes(c.size);
        dir_.Write("attr", content);
        EXPECT_TRUE(InChild([&] {
            const char* text = reread_file(&record_);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(std::string(text), content);
            EXPECT_GE(Capacity(text), c.min_capacity);
            EXPECT_LT(Capacity(text), 2 * c.min_capacity) << "no growth beyond need";
            // A later record is served by the grown buffer.
            dir_.Write("other", "small");
            EXPECT_EQ(reread_file(&other_), text);
            EXPECT_STREQ(text, "small");
            EXPECT_TRUE(TakeLog().empty());
        })) << "size "
            << c.size;
    }
}

TEST_F(RereadFile, EndlessFileStopsWithENOMEMAndKeepsEverything) {
    dir_.Write("attr", "small");
    EXPECT_TRUE(InChild([&] {
        // Room for the buffer to grow for a while, then the allocator
        // refuses, well before the capacity's own limit of 1 GiB.
        AddressSpaceLimit limit(size_t{256} << 20);
        reread_data endless = {"/dev/urandom", -1};
        errno = 0;
        EXPECT_EQ(reread_file(&endless), nullptr);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_TRUE(TakeLog().empty()) << "a failed growth logs nothing";
        EXPECT_GE(fcntl(endless.file_fd, F_GETFD), 0) << "the descriptor stays open";
        // The capacity kept is the block's: the next try fails the same way.
        EXPECT_EQ(reread_file(&endless), nullptr);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_TRUE(TakeLog().empty());
        const char* text = reread_file(&record_);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "small");
        const size_t capacity = Capacity(text);
        EXPECT_GE(capacity, size_t{32} << 20) << "the largest size reached is kept";
        EXPECT_LT(capacity, size_t{1} << 30) << "the allocator refused, not the capacity's limit";
        // The block is the one the failed growth kept: past the new text, it
        // still holds the endless file's bytes, where a new block would hold
        // zeros.
        const std::string rest(text + 6, 4096);
        EXPECT_NE(rest, std::string(4096, '\0')) << "the old block was lost";
    }));
}

TEST_F(RereadFile, CapacityStopsAtOneGibibyte) {
    dir_.Write("attr", "small");
    EXPECT_TRUE(InChild([&] {
        const size_t gib = size_t{1} << 30;
        // Nothing past 1 GiB is asked for, and a library that would ask must
        // fail here at once, not take the machine's memory: where the program
        // counts allocations, a request past 1 GiB is refused and recorded.
        // Elsewhere (a sanitizer's allocator, bionic's) a 64-bit process gets
        // an address-space budget that holds a growth to 2 GiB, with the old
        // block and the allocator's quarantine, which the capacity check below
        // then sees, and refuses any larger one.
        RefuseAllocationsAbove(gib);
        ForgetLargestRequest();
        std::optional<AddressSpaceLimit> budget;
        if (!AllocationsCounted() && sizeof(void*) == 8) {
            budget.emplace(4 * gib);
        }
        reread_data endless = {"/dev/zero", -1};
        errno = 0;
        EXPECT_EQ(reread_file(&endless), nullptr);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_TRUE(TakeLog().empty());
        if (AllocationsCounted()) {
            EXPECT_LE(LargestRequest(), gib) << "asked for more than 1 GiB";
        }
        budget.reset();
        const char* text = reread_file(&record_);
        ASSERT_NE(text, nullptr);
        const size_t capacity = Capacity(text);
        EXPECT_LE(capacity, gib + 4096) << "never past 1 GiB";
        if (capacity >= gib) {
            return;
        }
        // Short of the cap, only a refused 1 GiB block stops the growth: a
        // 64-bit process always has the room; a 32-bit one may lack it. Where
        // glibc moves a large block by remapping it, a growth needs no more
        // room than a fresh block of the new size, so such a block must be
        // refused too.
        EXPECT_EQ(sizeof(void*), 4u) << "stopped at " << capacity;
#ifdef __GLIBC__
        void* block = malloc(gib);
        EXPECT_EQ(block, nullptr) << "1 GiB could be had, yet the buffer stopped at " << capacity;
        free(block);
#endif
    }));
}

}  // namespace
}  // namespace kelvaro_test
