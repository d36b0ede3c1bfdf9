# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Compares the built library's ABI with the checked-in baseline (MODE=check),
# or writes the baseline anew from the built library (MODE=refresh).
# Without libabigail the check prints a "Skipped:" line, which the test's
# SKIP_REGULAR_EXPRESSION reports as skipped; a refresh fails.
if(NOT ABIDW OR NOT ABIDIFF)
  set(why "abidw/abidiff not found (Debian's abigail-tools)")
  if(MODE STREQUAL "refresh")
    message(FATAL_ERROR "${why}: cannot write the ABI baseline")
  endif()
  message("Skipped: ${why}")
  return()
endif()

set(headers ${SOURCE_DIR}/include)
if(MODE STREQUAL "refresh")
  execute_process(COMMAND ${ABIDW} --no-corpus-path --no-comp-dir-path --no-show-locs --drop-private-types
                          --headers-dir ${headers} ${LIBRARY}
    OUTPUT_VARIABLE abi RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "abidw failed on ${LIBRARY}")
  endif()
  # Paths of the checkout would make the baseline differ from one clone to
  # the next without any change of interface.
  string(REPLACE "${SOURCE_DIR}/" "" abi "${abi}")
  file(WRITE ${BASELINE} "${abi}")
  message(STATUS "wrote ${BASELINE}")
  return()
endif()

if(NOT EXISTS ${BASELINE})
  message(FATAL_ERROR "no ABI baseline ${BASELINE}: build the abi-baseline target to write one")
endif()
execute_process(COMMAND ${ABIDIFF} ${BASELINE} ${LIBRARY}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the interface of ${LIBRARY} differs from ${BASELINE} (abidiff ${rc}):\n${report}\n"
                      "If the change is meant, refresh the baseline: cmake --build <dir> --target abi-baseline")
endif()
message(STATUS "ABI matches ${BASELINE}")
