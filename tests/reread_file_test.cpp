/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// reread_file: a complete snapshot from offset 0 on every call, through a
// descriptor kept in the caller's record, in one shared buffer that grows.
//
// Each table is of worlds: the files, the record's value, which calls of the
// C library fail or are interrupted and how, what the allocator grants. Each
// world runs against the library, and every call it makes is judged whole by
// the statement of the contract (contract/reread_contract.h): every call the
// library made, in order, with its arguments; the result; errno; the log
// line; the record; the buffer's bytes and capacity. The tests themselves
// add only what the statement cannot know: what the world was meant to give
// (the file's content, the error the kernel or a test made).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "contract/contract_numbers.h"
#include "contract/reread_contract.h"
#include "helpers/address_space.h"
#include "helpers/fixtures.h"
#include "helpers/fresh_library.h"
#include "helpers/interrupting_signal.h"
#include "helpers/judged_call.h"
#include "helpers/run_probe.h"
#include "helpers/sanitizer.h"
#include "helpers/trace.h"
#include "interposed/allocator.h"
#include "interposed/libc_interpose.h"
#include "kelvaro.h"

namespace kelvaro_test {
namespace {

const long long kPage = BufferStart();

std::string Bytes(size_t n) {
    std::mt19937 gen(static_cast<unsigned>(n));
    std::string s(n, '\0');
    for (char& c : s) {
        c = static_cast<char>('a' + gen() % 26);
    }
    return s;
}

// The library a world runs against, and the statement that judges its calls.
class Library {
  public:
    // A fresh copy of the library: the statement knows its every state.
    static Library Fresh() {
        return Library(FreshReread(), RereadModel::Fresh(kPage, AllocationsCounted()));
    }
    // The library the program links, as earlier calls left it: the
    // statement learns its buffer from the first calls it sees.
    static Library Linked() {
        return Library(&reread_file, RereadModel::Learning(kPage, AllocationsCounted()));
    }

    // Polls the record, recording every call, and judges the call whole.
    // kept_bytes bounds the bytes kept of each read, for passes of a GiB.
    RereadCall Poll(reread_data& record, size_t kept_bytes = SIZE_MAX) {
        std::string verdict;
        RereadCall call = judged_.Poll(record, &verdict, kept_bytes);
        EXPECT_EQ(verdict, "");
        return call;
    }

    // Polls the record `calls` times, each call judged whole as Poll judges
    // it and also by `each`, which says what else the run promises ("" when
    // the call keeps it). Keeps no call past the next: returns "", or the
    // first call refused, its number and the rule it broke.
    std::string Run(reread_data& record, int calls,
                    const std::function<std::string(const RereadCall&)>& each) {
        for (int i = 0; i < calls; ++i) {
            std::string verdict;
            const RereadCall call = judged_.Poll(record, &verdict);
            if (verdict.empty()) {
                verdict = each(call);
            }
            if (!verdict.empty()) {
                return "call " + std::to_string(i + 1) + " of " + std::to_string(calls) + ": " +
                       verdict;
            }
        }
        return "";
    }

    const RereadModel& model() const { return judged_.model(); }

  private:
    Library(RereadFunction reread, RereadModel model) : judged_(reread, Describing(model)) {}
    // The statement takes the C library's descriptions whole, as each of its
    // describers gives them.
    static RereadModel Describing(RereadModel model) {
        model.set_describe(Described);
        return model;
    }
    JudgedReread judged_;
};

// The text a poll returned, with its terminator, or "null".
std::string Text(const RereadCall& call, size_t size) {
    return call.result == nullptr ? "null" : std::string(call.result, size + 1);
}

class RereadFile : public LeavesNoDescriptor {
  protected:
    void TearDown() override {
        for (reread_data* r : {&record_, &other_}) {
            Forget(*r);
        }
        LeavesNoDescriptor::TearDown();
    }

    // Closes what the record holds, as a caller that stops polling does.
    static void Forget(reread_data& record) {
        if (record.file_fd >= 0) {
            close(record.file_fd);
        }
        record.file_fd = -1;
    }

    std::string path_ = dir_.path() + "/attr";
    reread_data record_ = {path_.c_str(), -1};
    std::string other_path_ = dir_.path() + "/other";
    reread_data other_ = {other_path_.c_str(), -1};
};

// The capacity a file of `size` bytes needs: the first capacity, grown until
// a pass leaves a byte to spare.
long long CapacityFor(size_t size) {
    long long capacity = kPage;
    while (static_cast<long long>(size) > capacity - 2) {
        capacity *= kGrowthFactor;
    }
    return capacity;
}

// Sizes at the edges of the buffer, from a fresh library whose capacity is the
// page size: a pass that fills the buffer (capacity - 1 bytes) hides whether
// the file ends there, so it grows and reads again from offset 0. Each file
// is then polled steadily, shares the buffer with another record, shrinks and
// empties through the same descriptor.
TEST_F(RereadFile, ReturnsEveryFileWholeInOneGrowingBuffer) {
    const struct {
        const char* what;
        long long pages;
        long long bytes;  // added to pages times the page size
        const char* content;
    } cases[] = {
        {"empty", 0, 0, ""},
        {"a line", 0, 0, "12345\n"},
        {"a NUL inside", 0, 0, nullptr},
        {"capacity - 2: a byte to spare", 1, -2, nullptr},
        {"capacity - 1: fills the buffer", 1, -1, nullptr},
        {"capacity", 1, 0, nullptr},
        {"capacity + 1", 1, 1, nullptr},
        {"the first growth's capacity - 2", kGrowthFactor, -2, nullptr},
        {"the first growth's capacity - 1: two growths", kGrowthFactor, -1, nullptr},
        {"the second growth's capacity - 1: three growths", kGrowthFactor * kGrowthFactor, -1,
         nullptr},
        {"several times the capacity", kGrowthFactor * kGrowthFactor + 1, 123, nullptr},
        {"beyond any buffer", 0, static_cast<long long>(kBeyondAnyBuffer), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t size = static_cast<size_t>(c.pages * kPage + c.bytes);
        const std::string content = c.content != nullptr           ? std::string(c.content)
                                    : c.pages == 0 && c.bytes == 0 ? std::string("ab\0cd", 5)
                                                                   : Bytes(size);
        dir_.Write("attr", content);
        Library library = Library::Fresh();
        EXPECT_EQ(Text(library.Poll(record_), content.size()), content + '\0');
        EXPECT_EQ(library.model().capacity(), CapacityFor(content.size()));
        EXPECT_EQ(fcntl(record_.file_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

        // A steady poll: two preads, the content and end of file, no more.
        const RereadCall steady = library.Poll(record_);
        EXPECT_EQ(Text(steady, content.size()), content + '\0');
        EXPECT_EQ(steady.events.size(), content.empty() ? 1u : 2u)
            << "a steady poll is two preads, the content and end of file";

        // Another record is served by the same buffer, grown or not.
        dir_.Write("other", "small");
        EXPECT_EQ(Text(library.Poll(other_), 5), std::string("small", 6));
        EXPECT_EQ(library.model().capacity(), CapacityFor(content.size()));

        // Shorter, then empty, through the kept descriptor: no old tail shows.
        for (const char* now : {"2\n", ""}) {
            dir_.Write("attr", now);
            EXPECT_EQ(Text(library.Poll(record_), strlen(now)), std::string(now) + '\0');
        }
        Forget(record_);
        Forget(other_);
    }

    // A file the kernel builds per read (a seq_file) hands out about a page
    // per pread: the pass goes on through short reads to end of file.
    reread_data seq_file = {"/proc/cpuinfo", -1};
    Library library = Library::Fresh();
    const RereadCall call = library.Poll(seq_file);
    ASSERT_NE(call.result, nullptr);
    EXPECT_GT(strlen(call.result), 0u);
    Forget(seq_file);
}

// Every value but -1 is read as an open descriptor, without a check and
// without an open: one that is open is read whatever file it serves, with its
// file position kept; one that is not fails the read, which closes it and
// marks the record closed, so that the next poll opens the path. Descriptor 0
// is one like any other: in a child with it closed, or serving a file.
TEST_F(RereadFile, EveryValueButMinusOneIsADescriptor) {
    dir_.Write("attr", "value");
    const std::string served = dir_.Write("served", "served by the descriptor");
    const int stale = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(stale, 0);
    close(stale);  // the caller closed it and left the number in the record
    ASSERT_EQ(fcntl(1000, F_GETFD), -1) << "descriptor 1000 must not be open";
    enum Value { kOpensThePath, kOpensADirectory, kServesAnotherFile, kNotOpen };
    const struct {
        const char* what;
        Value value;
        int fd;      // kNotOpen: the value
        bool child;  // in a child whose descriptor 0 is closed first
    } cases[] = {
        {"-1", kOpensThePath, -1, false},
        {"a descriptor of another file", kServesAnotherFile, 0, false},
        {"never opened", kNotOpen, 1000, false},
        {"stale", kNotOpen, stale, false},
        {"-2", kNotOpen, -2, false},
        {"-100", kNotOpen, -100, false},
        {"INT_MIN", kNotOpen, INT_MIN, false},
        {"0, a descriptor of another file", kServesAnotherFile, 0, true},
        {"0, closed", kNotOpen, 0, true},
        {"-1, opened as descriptor 0", kOpensThePath, -1, true},
        {"-1, a directory opened as descriptor 0", kOpensADirectory, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto world = [&] {
            Library library = Library::Fresh();
            if (c.child) {
                close(0);
            }
            reread_data record = {c.value == kOpensADirectory ? dir_.path().c_str() : path_.c_str(),
                                  c.fd};
            if (c.value == kServesAnotherFile) {
                record.file_fd = open(served.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(record.file_fd, 0);
                EXPECT_EQ(record.file_fd == 0, c.child);
                ASSERT_EQ(lseek(record.file_fd, 7, SEEK_SET), 7);
            }
            const int fd = record.file_fd;
            if (c.value == kNotOpen) {
                ASSERT_EQ(fcntl(fd, F_GETFD), -1) << fd << " must not be open";
            }
            const RereadCall call = library.Poll(record);
            switch (c.value) {
                case kOpensThePath: {
                    EXPECT_EQ(Text(call, 5), std::string("value", 6));
                    EXPECT_TRUE(c.child ? record.file_fd == 0 : record.file_fd > 0);
                    // Polled again through the descriptor the record got.
                    const RereadCall steady = library.Poll(record);
                    EXPECT_EQ(Text(steady, 5), std::string("value", 6));
                    EXPECT_EQ(steady.events.size(), 2u) << "a steady poll is two preads";
                    break;
                }
                case kOpensADirectory:
                    EXPECT_EQ(Text(call, 0), "null");
                    EXPECT_EQ(call.err, EISDIR);
                    EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 left open";
                    break;
                case kServesAnotherFile:
                    EXPECT_EQ(Text(call, 24), std::string("served by the descriptor", 25));
                    EXPECT_EQ(record.file_fd, fd);
                    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 7) << "the file position moved";
                    break;
                case kNotOpen:
                    EXPECT_EQ(Text(call, 0), "null");
                    EXPECT_EQ(call.err, EBADF);
                    break;
            }
            // The next poll of a record closed, by the library or its
            // caller, opens the path.
            Forget(record);
            record.file_path = path_.c_str();
            EXPECT_EQ(Text(library.Poll(record), 5), std::string("value", 6));
            Forget(record);
        };
        if (c.child) {
            EXPECT_TRUE(InChild(world));
        } else {
            world();
        }
    }
}

// What a failing or interrupted call of the C library does to a poll, on a
// file of the buffer's first capacity less a byte unless told otherwise, so
// that a pass fills the buffer and the second, after the growth, reads to end
// of file. An interrupted call is repeated any number of times in a row; any
// other failure is final, logged with its text whole, in either form the GNU
// strerror_r hands a text back in, and after a failed read the descriptor is
// closed and the record marked closed. The next poll, with nothing failing,
// opens the file again and reads it. Paths of any length: near PATH_MAX and
// past it, far past any buffer, in the open's line and in the read's (of a
// record that holds a descriptor of a directory). The failures a row makes
// carry errnos no library would choose itself, so that the one the caller
// sees shows it is the failed call's; EIO and EAGAIN stay where a retry
// might take them for passing troubles.
TEST_F(RereadFile, FailedAndInterruptedCalls) {
    const PathWorlds paths(dir_);
    const std::string deep_file = paths.deep + "/attr";
    const std::string beyond = LongPath(dir_.path(), kBeyondAnyBuffer);
    const std::string content = Bytes(static_cast<size_t>(BufferStart() - 1));
    enum Path {
        kFile,
        kMissing,
        kDirectory,
        kLoop,
        kDeepFile,
        kDeepDirectory,
        kTooLong,
        kBeyond,                  // a path beyond any buffer: its open fails
        kBeyondHoldingDirectory,  // the same, the record holding a directory's descriptor
    };
    struct Fault {
        LibcCall call;
        int err;
        long times;
        int after;  // calls let through first: the first pass is one pread, the
                    // second two
    };
    struct Case {
        std::string what;
        Path path;
        std::vector<Fault> faults;
        int err;           // what the world gives: 0 for the content
        int polls;         // polls made in that world
        long length = -1;  // of the error's text, when replaced (-1: the system's)
        TextForm form = TextForm::kInBuffer;
    };
    std::vector<Case> cases = {
        {"open interrupted, then the read fails",
         kFile,
         {{LibcCall::kOpen, EINTR, 2, 0}, {LibcCall::kPread, ENOLINK, 1, 0}},
         ENOLINK,
         1},
        {"a missing file, polled three times", kMissing, {}, ENOENT, 3},
        {"open fails", kFile, {{LibcCall::kOpen, EUCLEAN, 1, 0}}, EUCLEAN, 1},
        {"a link to itself", kLoop, {}, ELOOP, 1},
        {"a directory: opens, cannot be read", kDirectory, {}, EISDIR, 1},
        {"first pread fails", kFile, {{LibcCall::kPread, EIO, 1, 0}}, EIO, 1},
        {"first pread fails, temporarily", kFile, {{LibcCall::kPread, EAGAIN, 1, 0}}, EAGAIN, 1},
        {"second pass fails at its start", kFile, {{LibcCall::kPread, EREMOTEIO, 1, 1}}, EREMOTEIO, 1},
        {"end of file fails, late in the pass", kFile, {{LibcCall::kPread, EBADE, 1, 2}}, EBADE, 1},
        {"a failed read, then its close fails",
         kFile,
         {{LibcCall::kPread, ENOTUNIQ, 1, 0}, {LibcCall::kClose, ECOMM, 1, 0}},
         ENOTUNIQ,
         1},
        {"a failed read, then its close is interrupted",
         kFile,
         {{LibcCall::kPread, EL2HLT, 1, 0}, {LibcCall::kClose, EINTR, 1, 0}},
         EL2HLT,
         1},
        {"a file at a path near PATH_MAX", kDeepFile, {}, 0, 1},
        {"a directory at a path near PATH_MAX", kDeepDirectory, {}, EISDIR, 1},
        {"a path far past PATH_MAX", kTooLong, {}, ENAMETOOLONG, 1},
        {"a path beyond any buffer", kBeyond, {}, ENAMETOOLONG, 1},
        {"a path beyond any buffer, its descriptor a directory's",
         kBeyondHoldingDirectory,
         {},
         EISDIR,
         1},
    };
    // Interrupted any number of times in a row, past any counter a retry
    // could keep: the open, a pass's first pread, the first pread after a
    // growth, and end of file. A run is recorded as one event of its count.
    const InterruptedRunsFolded folded;
    for (long times : {1L, 2L, long{kLongRun}, kInterruptionsBeyondAnyCounter}) {
        const std::string run = " interrupted " + std::to_string(times) + " times";
        cases.push_back({"open" + run, kFile, {{LibcCall::kOpen, EINTR, times, 0}}, 0, 1});
        for (int after : {0, 1, 2}) {
            cases.push_back({"pread " + std::to_string(after) + run,
                             kFile,
                             {{LibcCall::kPread, EINTR, times, after}},
                             0,
                             1});
        }
    }
    // The error's text whole, of any length, for a failed open and a failed
    // read, with paths of any length too.
    for (TextForm form : {TextForm::kStatic, TextForm::kInBuffer}) {
        for (size_t length : {size_t{0}, kErrorTextCut - 1, kErrorTextCut, kErrorTextCut + 1,
                              kFarLength, kBeyondAnyBuffer}) {
            const std::string text = " error text of " + std::to_string(length) + " characters" +
                                     (form == TextForm::kStatic ? ", static" : "");
            const long n = static_cast<long>(length);
            cases.push_back({"an open's" + text, kMissing, {}, ENOENT, 1, n, form});
            cases.push_back({"a read's" + text, kDirectory, {}, EISDIR, 1, n, form});
            cases.push_back(
                {"a late read's" + text, kFile, {{LibcCall::kPread, EBADE, 1, 2}}, EBADE, 1, n, form});
            cases.push_back({"a long path's open," + text, kTooLong, {}, ENAMETOOLONG, 1, n, form});
            cases.push_back({"a long path's read," + text, kDeepDirectory, {}, EISDIR, 1, n, form});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.path == kFile            ? path_
                                 : c.path == kMissing       ? paths.missing
                                 : c.path == kDirectory     ? dir_.path()
                                 : c.path == kLoop          ? paths.loop
                                 : c.path == kDeepFile      ? deep_file
                                 : c.path == kDeepDirectory ? paths.deep
                                 : c.path == kTooLong       ? paths.too_long
                                                            : beyond;
        dir_.Write("attr", content);
        if (c.path == kDeepFile) {
            dir_.Write(deep_file.substr(dir_.path().size() + 1), content);
        }
        reread_data record = {path.c_str(), -1};
        if (c.path == kBeyondHoldingDirectory) {
            record.file_fd = open(dir_.path().c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(record.file_fd, 0);
        }
        Library library = Library::Fresh();
        std::optional<ErrorText> text;
        if (c.length >= 0) {
            std::string replaced = std::string(strerror(c.err)) + ", as a translation says it: ";
            for (char letter = 'a'; replaced.size() < static_cast<size_t>(c.length);
                 letter = letter == 'z' ? 'a' : static_cast<char>(letter + 1)) {
                replaced += letter;
            }
            text.emplace(c.err, replaced.substr(0, static_cast<size_t>(c.length)), c.form);
        }
        for (int poll = 0; poll < c.polls; ++poll) {
            for (const Fault& f : c.faults) {
                FailNextCalls(f.call, f.err, f.times, f.after);
            }
            const RereadCall call = library.Poll(record);
            for (const Fault& f : c.faults) {
                FailNextCalls(f.call, 0, 0);
            }
            if (c.err == 0) {
                EXPECT_EQ(Text(call, content.size()), content + '\0');
                Forget(record);
            } else {
                EXPECT_EQ(Text(call, 0), "null");
                // What the read's failed close leaves may stand in errno.
                const bool closed_after =
                    !c.faults.empty() && c.faults.back().call == LibcCall::kClose;
                EXPECT_TRUE(call.err == c.err || (closed_after && call.err == c.faults.back().err))
                    << "poll " << poll << ": errno " << call.err;
            }
        }
        text.reset();
        if (c.path == kFile || c.path == kMissing) {
            dir_.Write(c.path == kFile ? "attr" : "missing", content);
            EXPECT_EQ(Text(library.Poll(record), content.size()), content + '\0');
            Forget(record);
        }
        if (c.path == kMissing) {
            unlink(path.c_str());
        }
    }
}

// A poller runs for years: each promise holds on every call of a run far past
// any counter a library could keep. After a growth, a steady poll of a file
// that now fits in a page is two preads into the block the growth gave, at
// the capacity it reached: no allocation, and the buffer never shrinks. A
// missing file logs its line on every poll; so does a file whose read fails,
// opened again and closed each time. Each run on a fresh copy of the library,
// whose buffer only that run has grown.
TEST_F(RereadFile, EveryCallOfALongRunKeepsItsPromises) {
    enum Run { kSteadyAfterAGrowth, kFailedOpens, kFailedReads };
    const struct {
        const char* what;
        Run run;
    } cases[] = {
        {"steady polls after a growth", kSteadyAfterAGrowth},
        {"failed opens", kFailedOpens},
        {"failed reads", kFailedReads},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Library library = Library::Fresh();
        const std::string missing = dir_.path() + "/missing";
        reread_data record = {c.run == kSteadyAfterAGrowth ? path_.c_str()
                              : c.run == kFailedOpens      ? missing.c_str()
                                                           : dir_.path().c_str(),
                              -1};
        std::function<std::string(const RereadCall&)> each;
        if (c.run == kSteadyAfterAGrowth) {
            const std::string grown = Bytes(static_cast<size_t>(kPage));
            dir_.Write("attr", grown);
            ASSERT_EQ(Text(library.Poll(record), grown.size()), grown + '\0');
            const long long capacity = library.model().capacity();
            const char* block = library.model().buffer();
            ASSERT_EQ(capacity, kGrowthFactor * kPage);
            dir_.Write("attr", "12345\n");
            each = [&library, capacity, block](const RereadCall& call) -> std::string {
                if (call.events.size() != 2) {
                    return "a steady poll made " + std::to_string(call.events.size()) +
                           " calls, not two preads";
                }
                if (library.model().capacity() < capacity || library.model().buffer() != block) {
                    return "the buffer left the block and capacity the growth gave";
                }
                return "";
            };
        } else {
            each = [](const RereadCall& call) -> std::string {
                return call.result == nullptr ? "" : "a failing file returned a text";
            };
        }
        EXPECT_EQ(library.Run(record, kCallsBeyondAnyCounter, each), "");
        Forget(record);
    }
}

// An open that a real signal interrupts, without SA_RESTART, while it waits
// for a FIFO's writer, is repeated; a FIFO cannot be read at an offset, so the
// read that follows fails. Against the library the program links, as earlier
// tests left it.
using RereadFileOnAFifo = FifoTest;

TEST_F(RereadFileOnAFifo, RepeatsTheOpenARealSignalInterrupts) {
    InterruptingSignal signal;
    std::thread writer([&] {
        signal.Interrupt(SYS_openat, 3);
        // Closed at once: a read that waited for data would see end of file.
        close(open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    });
    Library library = Library::Linked();
    reread_data record = {fifo_.c_str(), -1};
    const RereadCall call = library.Poll(record);
    writer.join();
    EXPECT_EQ(InterruptingSignal::hits(), 3);
    int interrupted = 0;
    for (const CallEvent& e : call.events) {
        interrupted += e.kind == CallEvent::kOpen && e.err == EINTR ? 1 : 0;
    }
    EXPECT_EQ(interrupted, 3) << "each of the kernel's interruptions, repeated";
    EXPECT_EQ(Text(call, 0), "null");
    EXPECT_EQ(call.err, ESPIPE);
}

// The allocator's refusals, where the test program takes the allocator's
// calls and can refuse them (glibc without a sanitizer): the first
// allocation, whatever the record holds, and a growth. Elsewhere the probe
// and the address-space tests below make them for real.
TEST_F(RereadFile, RefusedAllocations) {
    if (!AllocationsCounted()) {
        GTEST_SKIP() << "the allocator's calls do not come to the test program here (a "
                        "sanitizer's allocator): FailedFirstAllocationIsLoggedAndTriedAgain and "
                        "EndlessFileStopsWithENOMEMAndKeepsEverything refuse them for real";
    }
    const std::string big = Bytes(static_cast<size_t>(kPage - 1));
    dir_.Write("attr", big);
    dir_.Write("other", "small");
    const struct {
        const char* what;
        bool first;      // the first allocation refused, else a growth
        bool open;       // the record holds a descriptor before the first call
        long long most;  // bytes granted at most
    } cases[] = {
        {"the first allocation, the record closed", true, false, kPage - 1},
        {"the first allocation, the record holding a descriptor", true, true, kPage - 1},
        {"a growth from the page size", false, false, kPage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Library library = Library::Fresh();
        if (c.open) {
            record_.file_fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        }
        const int before = record_.file_fd;
        for (int poll = 0; poll < 2; ++poll) {
            // Refused with an errno of the allocator's own: a refused first
            // allocation hands it on, a refused growth gives ENOMEM.
            RefuseAllocationsAbove(static_cast<size_t>(c.most), kAllocatorRefusal);
            const RereadCall call = library.Poll(record_);
            RefuseAllocationsAbove(SIZE_MAX);
            EXPECT_EQ(Text(call, 0), "null");
            EXPECT_EQ(call.err, c.first ? kAllocatorRefusal : ENOMEM);
            if (c.first) {
                EXPECT_EQ(record_.file_fd, before);
            } else {
                EXPECT_GE(fcntl(record_.file_fd, F_GETFD), 0) << "the descriptor stays open";
            }
        }
        // The buffer, at the capacity it kept, serves a file that fits; the
        // next try with memory grows it.
        EXPECT_EQ(Text(library.Poll(other_), 5), std::string("small", 6));
        EXPECT_EQ(library.model().capacity(), kPage);
        EXPECT_EQ(Text(library.Poll(record_), big.size()), big + '\0');
        EXPECT_EQ(library.model().capacity(), kGrowthFactor * kPage);
        Forget(record_);
        Forget(other_);
    }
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
    // shows the first allocation failing for real: null, errno the
    // allocator's, the record untouched, closed or holding a descriptor; and
    // the next call, still short of memory, tries again; with memory to spare
    // both records read.
    dir_.Write("attr", "later");
    std::string out = RunProbe("nomem " + path_, ProbeOutput::kBoth);
    EXPECT_EQ(out,
              "E libkelvaro: buf allocation failed\nE libkelvaro: buf allocation failed\n"
              "null kept ENOMEM\nnull kept ENOMEM\nlater\nlater\n");
}

// The cases below make the allocator refuse for real, in a child short of
// address space, against the library the program links: the statement
// learns its buffer from what the child's first poll shows.

TEST_F(RereadFile, EndlessFileStopsWithENOMEMAndKeepsEverything) {
    dir_.Write("attr", "small");
    EXPECT_TRUE(InChild([&] {
        Library library = Library::Linked();
        // Room for the buffer to grow for a while, then the allocator
        // refuses, well before the capacity's own cap.
        AddressSpaceLimit limit(static_cast<size_t>(kBufferCap / 4));
        reread_data endless = {"/dev/urandom", -1};
        for (int poll = 0; poll < 2; ++poll) {
            // The next try fails the same way, from the capacity kept.
            const RereadCall call = library.Poll(endless, 64);
            EXPECT_EQ(Text(call, 0), "null");
            EXPECT_EQ(call.err, ENOMEM);
            EXPECT_GE(fcntl(endless.file_fd, F_GETFD), 0) << "the descriptor stays open";
        }
        const long long capacity = library.model().capacity();
        EXPECT_GE(capacity, kBufferCap / 32) << "the largest size reached is kept";
        EXPECT_LT(capacity, kBufferCap) << "the allocator refused, not the capacity's limit";
        const RereadCall call = library.Poll(record_);
        EXPECT_EQ(Text(call, 5), std::string("small", 6));
        EXPECT_EQ(library.model().capacity(), capacity);
        // The block is the one the failed growth kept: past the new text, it
        // still holds the endless file's bytes, where a new block would hold
        // zeros.
        ASSERT_NE(call.result, nullptr);
        EXPECT_NE(std::string(call.result + 6, 4096), std::string(4096, '\0'))
            << "the old block was lost";
    }));
}

TEST_F(RereadFile, CapacityStopsAtItsCap) {
    dir_.Write("attr", "small");
    EXPECT_TRUE(InChild([&] {
        Library library = Library::Linked();
        const size_t cap = static_cast<size_t>(kBufferCap);
        // Nothing past the cap is asked for, and a library that would ask
        // must fail here at once, not take the machine's memory: where the
        // program counts allocations, a request past the cap is refused and
        // recorded. Elsewhere (a sanitizer's allocator, bionic's) a 64-bit
        // process gets an address-space budget that holds one growth past the
        // cap, with the old block and the allocator's quarantine, and the
        // statement sees a pass that asks past the cap.
        RefuseAllocationsAbove(cap, kAllocatorRefusal);
        std::optional<AddressSpaceLimit> budget;
        if (!AllocationsCounted() && sizeof(void*) == 8) {
            budget.emplace(2 * static_cast<size_t>(kGrowthFactor) * cap);
        }
        reread_data endless = {"/dev/zero", -1};
        const RereadCall call = library.Poll(endless, 64);
        EXPECT_EQ(Text(call, 0), "null");
        EXPECT_EQ(call.err, ENOMEM);
        budget.reset();
        RefuseAllocationsAbove(SIZE_MAX);
        const long long capacity = library.model().capacity();
        EXPECT_EQ(Text(library.Poll(record_), 5), std::string("small", 6));
        if (capacity == kBufferCap) {
            return;
        }
        // Short of the cap, only a refused block of the cap stops the growth: a
        // 64-bit process always has the room; a 32-bit one may lack it. Where
        // glibc moves a large block by remapping it, a growth needs no more
        // room than a fresh block of the new size, so such a block must be
        // refused too.
        EXPECT_EQ(sizeof(void*), 4u) << "stopped at " << capacity;
#ifdef __GLIBC__
        void* block = malloc(cap);
        EXPECT_EQ(block, nullptr) << "the cap could be had, yet the buffer stopped at " << capacity;
        free(block);
#endif
    }));
}

// The exact system calls, as strace (or qemu-user) shows them from outside
// the probe: the open's flags, a steady poll's two preads, and growth's
// passes from offset 0. They skip where no trace can be had.
using OpenFlags = TracedTest;
using RereadFileTrace = TracedTest;

TEST_F(OpenFlags, AreExactlyWhatEachCallAsksFor) {
    TempDir dir;
    std::string file = dir.Write("attr", "1\n");
    struct Case {
        std::string args;
        std::string flags;
    } cases[] = {
        {"poll " + file + " 1", "O_RDONLY|O_CLOEXEC"},
    };
    for (const Case& c : cases) {
        std::string opens;
        for (const std::string& line : TraceFileCalls(c.args, file)) {
            if (line.rfind("open", 0) == 0 && line.find("\"" + file + "\"") != std::string::npos) {
                opens += line.substr(0, line.rfind(" = ")) + "\n";
            }
        }
        EXPECT_EQ(opens, "openat(AT_FDCWD, \"" + file + "\", " + c.flags + ")\n") << c.args;
    }
}

// Steady state, at the system-call level: a poll of an open record whose
// content fits is one pread for the content and one for end of file.
TEST_F(RereadFileTrace, SteadyPollIsTwoPreads) {
    TempDir dir;
    const std::string file = dir.Write("attr", "12345\n");
    const int polls = 50;
    std::vector<std::string> between;
    bool inside = false;
    for (const std::string& line :
         TraceFileCalls("poll " + file + " " + std::to_string(polls), file)) {
        if (line.find("getppid()") != std::string::npos) {
            inside = !inside;
        } else if (inside) {
            between.push_back(line);
        }
    }
    ASSERT_EQ(between.size(), 2u * polls);
    for (size_t i = 0; i < between.size(); i += 2) {
        EXPECT_EQ(between[i], "pread64(fd, " + TracedData("\"12345\\n\"") + ", " +
                                  std::to_string(kPage - 1) + ", 0) = 6");
        EXPECT_EQ(between[i + 1], "pread64(fd, " + TracedData("\"\"") + ", " +
                                      std::to_string(kPage - 7) + ", 6) = 0");
    }
}

// Growth, at the system-call level: each larger pass reads from offset 0.
TEST_F(RereadFileTrace, EveryPassStartsAtOffsetZero) {
    TempDir dir;
    const std::string file = dir.Write("attr", std::string(static_cast<size_t>(kPage) - 1, 'x'));
    std::vector<std::string> reads;
    for (const std::string& line : TraceFileCalls("poll " + file + " 0", file)) {
        if (line.rfind("pread64(", 0) == 0) {
            // Keep the size, offset and result; drop the data.
            size_t end = line.rfind(") = ");
            size_t offset = line.rfind(", ", end);
            size_t size = line.rfind(", ", offset - 1);
            reads.push_back(line.substr(size + 2));
        }
    }
    const long long grown = kGrowthFactor * kPage;
    const std::string pm1 = std::to_string(kPage - 1);
    EXPECT_EQ(reads, (std::vector<std::string>{
                         pm1 + ", 0) = " + pm1,                        // fills: grow
                         std::to_string(grown - 1) + ", 0) = " + pm1,  // again from 0
                         std::to_string(grown - kPage) + ", " + pm1 + ") = 0"}));
}

}  // namespace
}  // namespace kelvaro_test
