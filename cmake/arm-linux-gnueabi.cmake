# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# 32-bit ARM as close to Android's armeabi-v7a as Debian's cross packages go:
# ARMv7-A, Thumb-2, NEON, softfp calls.
set(KELVARO_CROSS_TRIPLE arm-linux-gnueabi)
set(KELVARO_CROSS_QEMU qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mthumb -mfloat-abi=softfp -mfpu=neon")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
