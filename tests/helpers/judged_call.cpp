/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include "judged_call.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "../contract/one_shot_contract.h"
#include "../contract/show_call.h"
#include "../interposed/libc_interpose.h"
#include "../interposed/log_capture.h"

namespace kelvaro_test {

// Makes a library call under a CallRecording, then hands the result, the memory before and after
// and the recorded calls to the statement that judges them. JudgedOneShot works on an ordinary
// string, JudgedOneShotMapped on a sparsely backed mapping for huge sizes, and JudgedReread::Poll
// on a record, with a model kept between polls. Each recording ends before judging starts. For the
// one-shot calls SetVerdict comes last, since it prints judged->calls, which must be filled by
// then, and empties the log for the next call.
void SetVerdict(Judged* judged, const std::string& verdict) {
    judged->verdict = verdict.empty() ? "" : verdict + "\n" + ShowCalls(judged->calls);
    // The same lines went to the capture; a later call starts without them.
    TakeLog();
}

namespace {

OneShotWorld TheWorld() {
    OneShotWorld world;
    world.describe = Described;
    return world;
}

}  // namespace

std::vector<std::string> LoggedLines(const Judged& judged) {
    std::vector<std::string> lines;
    for (const CallEvent& e : judged.calls) {
        if (e.kind == CallEvent::kLog) {
            lines.push_back(e.data);
        }
    }
    return lines;
}

// One event can stand for several calls, so times is summed: two matching events with times 1 and
// 3 count as 4.
size_t CallsOf(const Judged& judged, CallEvent::Kind kind) {
    size_t n = 0;
    for (const CallEvent& e : judged.calls) {
        n += e.kind == kind ? static_cast<size_t>(e.times) : 0;
    }
    return n;
}

std::string Described(int err) {
    Answers& in_force = AnswersInForce();
    // Lives until the return value is built, and so covers the Description call.
    NotRecorded quiet;
    return in_force.Description(err);
}

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The high bit keeps each byte clear of 0 and ASCII. As 29 is odd, the low seven bits take
        // all 128 values before repeating, so shifted data shows as a mismatch. The first bytes
        // are 0x87, 0xa4 and 0xc1.
        bytes[i] = static_cast<char>(0x80 | ((i * 29 + 7) & 0x7f));
    }
    return bytes;
}

Judged JudgedOneShot(OneShotCall call, const std::function<int(char*)>& run) {
    std::string memory = call.before;
    // The string must not be resized from here on: buf and the pointer given to run both point
    // into it. call.before stays untouched for the comparison.
    call.buf = &memory[call.at];
    Judged judged;
    {
        CallRecording recording;
        call.result = run(&memory[call.at]);
        judged.calls = recording.Take();
    }
    call.after = memory;
    judged.result = call.result;
    if (call.function == OneShotFunction::kSysfsRead) {
        // A later successful read replaces the text of an earlier one, and a failed read leaves it
        // alone.
        for (const CallEvent& e : judged.calls) {
            if (e.kind == CallEvent::kRead && e.result >= 0) {
                judged.text = memory.substr(call.at, static_cast<size_t>(e.result));
            }
        }
    }
    SetVerdict(&judged, CheckOneShot(call, judged.calls, TheWorld()));
    return judged;
}

namespace {

// A private, reserved mapping that no page backs until it is touched.
class Reserved {
  public:
    // Rounds size up to whole pages: with 4096-byte pages, 4097 bytes map 8192. A size of 0 makes
    // mmap fail, so ok() is then false.
    explicit Reserved(size_t size)
        : page_(static_cast<size_t>(getpagesize())),
          mapped_((size + page_ - 1) / page_ * page_),
          base_(mmap(nullptr, mapped_, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
    ~Reserved() {
        if (ok()) {
            munmap(base_, mapped_);
        }
    }
    Reserved(const Reserved&) = delete;
    Reserved& operator=(const Reserved&) = delete;

    bool ok() const { return base_ != MAP_FAILED; }
    char* at() const { return static_cast<char*>(base_); }
    size_t page() const { return page_; }
    size_t pages() const { return mapped_ / page_; }

    // The first page made from page end_first on, other than page `last`:
    // where a call touched the memory outside the parts of it seen. pages()
    // when there is none.
    size_t MadeOutside(size_t end_first, size_t last) const {
        // mincore fills one byte per page, of which only the lowest bit has a defined meaning.
        std::vector<unsigned char> made(pages());
        if (mincore(base_, mapped_, made.data()) != 0) {
            // A failed mincore is reported as page 0, which differs from pages() and so becomes a
            // verdict instead of passing unnoticed.
            return 0;
        }
        for (size_t p = 0; p < made.size(); ++p) {
            if ((made[p] & 1) != 0 && p >= end_first && p != last) {
                return p;
            }
        }
        return pages();
    }

  private:
    // The declaration order matters: mapped_ is computed from page_, and base_ from mapped_.
    size_t page_;
    size_t mapped_;
    void* base_;
};

}  // namespace

Judged JudgedOneShotMapped(OneShotCall call, const std::function<int(char*)>& run) {
    const bool reading = call.function == OneShotFunction::kSysfsRead;
    // The extra byte is for the NUL of a read. Widening before adding it keeps the largest limit
    // from wrapping where size_t has 64 bits.
    const size_t size = static_cast<size_t>(call.limit) + (reading ? 1 : 0);
    Reserved memory(size);
    Judged judged;
    if (!memory.ok()) {
        judged.verdict = "no mapping of " + std::to_string(size) + " bytes: " + strerror(errno);
        return judged;
    }
    call.buf = memory.at();
    call.at = 0;
    call.before.clear();
    call.also_seen.clear();
    // A read's first page and last, seen; the pages between, never made. A
    // write's data is not touched at all.
    const size_t first = reading ? std::min(memory.page(), size) : 0;
    const size_t last_page = memory.pages() - 1;
    if (reading) {
        call.size = size;
        call.before = Pattern(first);
        memcpy(memory.at(), call.before.data(), first);
        // False when the mapping is a single page, which the first part already covers. With
        // 4096-byte pages and a limit of 10000, size is 10001 and there are three pages: the last
        // part starts at 8192 and holds 1809 bytes, and page 1 must stay unmade.
        if (last_page * memory.page() >= first) {
            OneShotCall::Seen last;
            last.offset = last_page * memory.page();
            last.before = Pattern(size - last.offset);
            memcpy(memory.at() + last.offset, last.before.data(), last.before.size());
            call.also_seen.push_back(last);
        }
    }
    {
        // Of a write, no byte kept: a copy would make the data's pages.
        CallRecording recording(reading ? SIZE_MAX : 0);
        call.result = run(memory.at());
        judged.calls = recording.Take();
    }
    // For a write, first is 0, so this copy touches no page and cannot upset the count below.
    call.after.assign(memory.at(), first);
    for (OneShotCall::Seen& seen : call.also_seen) {
        seen.after.assign(memory.at() + seen.offset, seen.before.size());
    }
    judged.result = call.result;
    for (const CallEvent& e : judged.calls) {
        if (reading && e.kind == CallEvent::kRead && e.result >= 0) {
            // Text is cut to the first page, since copying more would touch pages that must stay
            // unmade.
            judged.text.assign(memory.at(), std::min(static_cast<size_t>(e.result), first));
        }
    }
    std::string verdict = CheckOneShot(call, judged.calls, TheWorld());
    // A read may have made page 0 and the last page, which were filled above. For a write no page
    // is exempt: passing pages() as the last one excludes nothing.
    const size_t made =
        reading ? memory.MadeOutside(1, last_page) : memory.MadeOutside(0, memory.pages());
    // A rule broken in the statement takes precedence; the page check only speaks when that
    // verdict is empty.
    if (verdict.empty() && made != memory.pages()) {
        verdict = std::string(reading ? "sysfs_read touched the caller's memory outside the "
                                        "bytes read and their NUL and the parts seen"
                                      : "sysfs_write touched the caller's data") +
                  ", at byte " + std::to_string(made * memory.page()) + " or after";
    }
    SetVerdict(&judged, verdict);
    return judged;
}

RereadCall JudgedReread::Poll(reread_data& record, std::string* verdict, size_t kept_bytes) {
    RereadCall call;
    call.before = record;
    // FreshReread returns null when it fails. The poll then ends with a verdict, and model_ is not
    // consulted.
    if (reread_ == nullptr) {
        *verdict = "no library to call";
        return call;
    }
    {
        CallRecording recording(kept_bytes);
        // Cleared so that err shows what this call set, not a leftover; it is saved right after
        // the call, before taking the events can change it.
        errno = 0;
        call.result = reread_(&record);
        call.err = errno;
        call.events = recording.Take();
    }
    call.after = record;
    *verdict = model_.Judge(call);
    if (!verdict->empty()) {
        *verdict += "\n" + ShowCalls(call.events);
    }
    // The lines are among the calls; a later call starts without them.
    TakeLog();
    return call;
}

}  // namespace kelvaro_test
