/*
 * Copyright (C) 2026 The libkelvaro Authors
 * SPDX-License-Identifier: Apache-2.0
 */

// The trace reader the trace tests stand on (helpers/trace.h): every guest's
// form of a qemu-user trace line, read the same way on each build.
#include <gtest/gtest.h>

#include <string>

#include "helpers/trace.h"

namespace kelvaro_test {
namespace {

// The trace tests run under one guest per build, so the forms of every
// guest's qemu trace are read here, on each.
TEST(QemuTrace, ReadsEachGuestsFormOfPread) {
    struct Case {
        const char* line;
        bool guest_is_64_bit;
        const char* want;
    } cases[] = {
        // qemu 7, 32-bit ARM: count, a pad, the offset's low and high words.
        {"77 pread64(4,1073778840,4089,0,6,0) = 0", false, "pread64(4, ?, 4089, 6) = 0"},
        {"77 pread64(4,1073778840,4089,0,6,1) = 0", false, "pread64(4, ?, 4089, 4294967302) = 0"},
        // qemu 7, arm64 and riscv64: the offset in the fourth register, then
        // two registers of no meaning.
        {"77 pread64(4,365072428720,4095,0,1,365072429056) = 6", true, "pread64(4, ?, 4095, 0) = 6"},
        {"77 pread64(4,274877996720,4089,6,0,0) = 0", true, "pread64(4, ?, 4089, 6) = 0"},
        // A later qemu: the four arguments themselves.
        {"77 pread64(4,274877996720,4089,6) = 0", true, "pread64(4, ?, 4089, 6) = 0"},
        {"77 pread64(4,1073778840,4089,6) = 0", false, "pread64(4, ?, 4089, 6) = 0"},
        {"77 read(3,0x4000,7) = 7", true, "read(3, ?, 7) = 7"},
        {"77 openat(AT_FDCWD,\"/a,b\",O_RDONLY|O_CLOEXEC) = 3", false,
         "openat(AT_FDCWD, \"/a,b\", O_RDONLY|O_CLOEXEC) = 3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromQemu(c.line, c.guest_is_64_bit), c.want) << c.line;
    }
}

}  // namespace
}  // namespace kelvaro_test
