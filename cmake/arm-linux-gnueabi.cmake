# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# 32-bit ARM with Debian's g++-arm-linux-gnueabi.
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux-gnueabi-target.cmake)
