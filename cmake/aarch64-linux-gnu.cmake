# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# arm64, the primary arch of an arm64 device (Android's arm64-v8a).
set(KELVARO_CROSS_TRIPLE aarch64-linux-gnu)
set(KELVARO_CROSS_QEMU qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
