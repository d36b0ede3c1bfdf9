# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# The arch of aarch64-linux-gnu.cmake, built with clang and lld.
set(KELVARO_CROSS_COMPILER clang)
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
