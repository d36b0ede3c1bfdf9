# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# What every cross toolchain file shares: a Debian cross sysroot, found by
# its triple (KELVARO_CROSS_TRIPLE), and the tests run under qemu-user
# (KELVARO_CROSS_QEMU) with that sysroot. The file that includes this one
# sets CMAKE_SYSTEM_PROCESSOR, which names the ABI baseline, and any target
# flags in CMAKE_CXX_FLAGS_INIT.
set(CMAKE_SYSTEM_NAME Linux)
set(KELVARO_CROSS_SYSROOT /usr/${KELVARO_CROSS_TRIPLE})

# Appended, so that a project can add its own prefix (say, where libkelvaro
# was installed) with -DCMAKE_FIND_ROOT_PATH=...
list(APPEND CMAKE_FIND_ROOT_PATH ${KELVARO_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVARO_CROSS_QEMU} -L ${KELVARO_CROSS_SYSROOT})
