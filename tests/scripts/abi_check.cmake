# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Compares the built library's ABI with the checked-in baseline (MODE=check),
# or writes the baseline anew from the built library (MODE=refresh) when the
# two differ: an unchanged interface leaves the file as it is, whichever
# compiler built the library.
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
  if(EXISTS ${BASELINE})
    execute_process(COMMAND ${ABIDIFF} ${BASELINE} ${LIBRARY} OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      message(STATUS "${BASELINE} already matches the library: left as it is")
      return()
    endif()
  endif()
  # Only what the library defines, by hashed type ids: the C library's
  # declarations that one compiler's debug info carries and another's does
  # not, and ids numbered in the order abidw meets the types, would change
  # the file without any change of interface.
  execute_process(COMMAND ${ABIDW} --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash
                          --drop-private-types --drop-undefined-syms --headers-dir ${headers} ${LIBRARY}
    OUTPUT_VARIABLE abi RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "abidw failed on ${LIBRARY}")
  endif()
  # Nor may a path of the checkout come into it.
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
