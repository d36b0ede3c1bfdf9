/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The numbers of the contract, each named once: the statements and the
// tables derive every row from them (the number less one, the number, one
// more, and far beyond), so that a change of one of them in the library is
// one change here.
#ifndef KELVARO_TESTS_CONTRACT_CONTRACT_NUMBERS_H_
#define KELVARO_TESTS_CONTRACT_CONTRACT_NUMBERS_H_

#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

namespace kelvaro_test {

// Characters of the error's description the one-shot calls keep.
constexpr size_t kErrorTextCut = 79;

// The shared buffer's first capacity: the page size of the running system.
inline long long BufferStart() {
    return getpagesize();
}

// What a growth multiplies the shared buffer's capacity by.
constexpr long long kGrowthFactor = 2;

// The capacity the shared buffer never grows past.
constexpr long long kBufferCap = 1LL << 30;

// The value a number past 64 bits saturates at.
constexpr uint64_t kParseSaturation = UINT64_MAX;

// Not the contract's: how far past any buffer or limit an implementation
// might have the tables try what the contract leaves unbounded, a length
// (a path, a text, a label, an error's description) or a count (of
// interruptions in a row). More than a page, more than PATH_MAX.
constexpr size_t kFarLength = 5000;
constexpr int kLongRun = 5000;

// Past any buffer or counter an implementation could have at all: a length
// beyond a mebibyte, which no fixed or stack buffer holds, for the lengths
// the contract leaves unbounded wherever a result or a line carries them;
// interruptions in a row beyond a million, for every retried call; and a
// run of calls far past the ten-thousandth, for every promise that must
// hold on each call of a long-lived poller.
constexpr size_t kBeyondAnyBuffer = (size_t{1} << 20) + 1;
constexpr long kInterruptionsBeyondAnyCounter = 1000000 + 1;
constexpr int kCallsBeyondAnyCounter = 100000 + 1;

}  // namespace kelvaro_test

#endif  // KELVARO_TESTS_CONTRACT_CONTRACT_NUMBERS_H_
