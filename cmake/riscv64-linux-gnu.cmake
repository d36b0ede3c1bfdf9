# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# 64-bit RISC-V (RV64GC), where the platform builds for riscv64.
set(KELVARO_CROSS_TRIPLE riscv64-linux-gnu)
set(KELVARO_CROSS_QEMU qemu-riscv64)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
