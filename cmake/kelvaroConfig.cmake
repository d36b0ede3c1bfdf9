# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# find_package(kelvaro 1) gives the imported target kelvaro::kelvaro.
include(${CMAKE_CURRENT_LIST_DIR}/kelvaroTargets.cmake)
