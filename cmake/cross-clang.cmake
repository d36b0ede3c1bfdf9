# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# A cross build with clang and lld, the compiler and linker Android builds
# with, against the sysroot and libraries of Debian's g++-<triple>
# (KELVARO_CROSS_TRIPLE), with the same target flags as the GCC build.
include(${CMAKE_CURRENT_LIST_DIR}/cross-target.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${KELVARO_CROSS_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${KELVARO_CROSS_TRIPLE})
# Headers come from the sysroot alone, never from the host's /usr/include.
# The link takes no --sysroot: the sysroot's libc.so script names its members
# by absolute paths that already include it, which lld would prefix again.
# The crt files and libraries then come from the GCC cross installation.
set(CMAKE_SYSROOT_COMPILE ${KELVARO_CROSS_SYSROOT})
string(APPEND CMAKE_C_FLAGS_INIT " --gcc-toolchain=/usr")
string(APPEND CMAKE_CXX_FLAGS_INIT " --gcc-toolchain=/usr")
# --as-needed, as Debian's GCC links by default: otherwise the libm that the
# clang driver always adds stays a dependency of libkelvaro.so.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -Wl,--as-needed")
endforeach()
# The LLVM binary tools read every target's objects; the host's binutils may not.
set(CMAKE_NM llvm-nm)
set(CMAKE_READELF llvm-readelf)
set(CMAKE_AR llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)
