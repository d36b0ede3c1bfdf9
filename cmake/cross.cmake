# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Included by each arch's toolchain file: builds with GCC, or with clang and
# lld where the arch's clang file set KELVARO_CROSS_COMPILER to clang.
if(NOT KELVARO_CROSS_COMPILER)
  set(KELVARO_CROSS_COMPILER gcc)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/cross-${KELVARO_CROSS_COMPILER}.cmake)
