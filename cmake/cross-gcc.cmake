# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# A cross build with Debian's g++-<triple> (KELVARO_CROSS_TRIPLE).
set(CMAKE_C_COMPILER ${KELVARO_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KELVARO_CROSS_TRIPLE}-g++)
include(${CMAKE_CURRENT_LIST_DIR}/cross-target.cmake)
