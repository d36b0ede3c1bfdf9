# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Writes kelvaro.pc for the prefix being installed to, from the template the
# configure left (KELVARO_PC_TEMPLATE), and installs it to
# KELVARO_PC_DESTINATION. Installs into different prefixes may run at once,
# so each prefix gets a scratch file of its own, beside the template: a file
# and no folder, removed once installed, so that an install by root leaves
# nothing in the build tree that its owner cannot remove.
string(MD5 scratch "${CMAKE_INSTALL_PREFIX}")
get_filename_component(scratch_dir "${KELVARO_PC_TEMPLATE}" DIRECTORY)
set(scratch "${scratch_dir}/kelvaro.pc-${scratch}")
set(KELVARO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
configure_file("${KELVARO_PC_TEMPLATE}" "${scratch}" @ONLY)
if(NOT IS_ABSOLUTE "${KELVARO_PC_DESTINATION}")
  set(KELVARO_PC_DESTINATION "${CMAKE_INSTALL_PREFIX}/${KELVARO_PC_DESTINATION}")
endif()
file(INSTALL "${scratch}" DESTINATION "${KELVARO_PC_DESTINATION}" RENAME kelvaro.pc)
file(REMOVE "${scratch}")
