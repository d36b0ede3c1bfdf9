/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// reread_file's contract as one statement: from what the caller held before a
// call, what the C library answered to each call the library made, and what
// the caller had after it, whether the call did what kelvaro.h says, whole.
// The test program and reread_fuzz judge every call with it.
#ifndef KELVARO_TESTS_CONTRACT_REREAD_CONTRACT_H_
#define KELVARO_TESTS_CONTRACT_REREAD_CONTRACT_H_

#include <functional>
#include <string>
#include <vector>

#include "call_event.h"
#include "contract_numbers.h"
#include "kelvaro.h"

namespace kelvaro_test {

// One reread_file call, as its caller saw it and the C library served it.
struct RereadCall {
    reread_data before = {nullptr, -1};  // the record as the caller passed it
    reread_data after = {nullptr, -1};   // the record when the call returned
    const char* result = nullptr;
    int err = 0;                    // errno when the call returned
    std::vector<CallEvent> events;  // every call the library made, in order
};

// The shared buffer as the statement knows it between calls (its capacity,
// its address, whether it exists), and the judge of each call that follows.
//
// The buffer lives once per process, so a test program's earlier calls have
// already set it. Rather than asking for a fresh process, the statement
// learns: whether the buffer exists, from the first call's allocation or its
// first pass; the capacity, from the first pass it sees, whose first pread
// asks for the capacity less one; the address, from where that pread reads.
// From then on it holds each call to what it knows.
class RereadModel {
  public:
    // A library that no call has touched: no buffer, capacity the page size.
    // allocations_seen says whether the calls judged hold the allocator's:
    // where they are not seen, their absence is no fault, and a refusal
    // shows as its line alone.
    static RereadModel Fresh(long long page, bool allocations_seen);
    // A library that earlier calls may have used, in ways not seen.
    static RereadModel Learning(long long page, bool allocations_seen);

    // Judges one call and takes what it did into the model. Returns "" when
    // the contract allows the call, else the rule it broke, with the call
    // where it broke or what it left.
    std::string Judge(const RereadCall& call);

    // The C library's description of an error, whole, as each of its
    // describers gives it. Without one, the statement takes the text a
    // describer handed back during the call.
    void set_describe(std::function<std::string(int)> describe) { describe_ = describe; }

    long long page() const { return page_; }
    long long capacity() const { return capacity_; }  // 0 while not known
    const char* buffer() const { return buffer_; }    // null while not known
    bool allocations_seen() const { return allocations_seen_; }

  private:
    enum class Buffer { kAbsent, kPresent, kUnknown };
    RereadModel(long long page, bool allocations_seen, Buffer buffer, long long capacity)
        : page_(page), allocations_seen_(allocations_seen), exists_(buffer), capacity_(capacity) {}
    friend class RereadJudgement;

    long long page_;
    bool allocations_seen_;
    Buffer exists_;
    long long capacity_;
    const char* buffer_ = nullptr;
    std::function<std::string(int)> describe_;
};

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_CONTRACT_REREAD_CONTRACT_H_
