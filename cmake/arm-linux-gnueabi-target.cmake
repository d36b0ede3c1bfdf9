# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# The 32-bit ARM target both cross toolchains build for, as close to Android's
# armeabi-v7a as Debian's cross packages go: ARMv7-A, Thumb-2, NEON, softfp
# calls. The C library, libstdc++ and the crt files are the cross sysroot that
# g++-arm-linux-gnueabi installs; tests run under qemu-arm with it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)

set(KELVARO_ARM_SYSROOT /usr/arm-linux-gnueabi)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mthumb -mfloat-abi=softfp -mfpu=neon")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT}")

# Appended, so that a project can add its own prefix (say, where libkelvaro
# was installed) with -DCMAKE_FIND_ROOT_PATH=...
list(APPEND CMAKE_FIND_ROOT_PATH ${KELVARO_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${KELVARO_ARM_SYSROOT})
