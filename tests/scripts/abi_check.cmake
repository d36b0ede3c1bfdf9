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
# A baseline names no source file: abidw calls each translation unit by its
# file, which abidiff does not compare, so that a file split, moved or renamed
# would stay named in a baseline that still matches. A unit is called by its
# place among them instead ("unit-1", ...); a baseline that names a file is
# out of date.
set(names_a_file "<abi-instr [^>]*path='[^']*[.](cpp|cc|c)'")
set(baseline_names_a_file FALSE)
if(EXISTS ${BASELINE})
  file(READ ${BASELINE} baseline)
  if(baseline MATCHES "${names_a_file}")
    set(baseline_names_a_file TRUE)
  endif()
endif()
if(MODE STREQUAL "refresh")
  if(EXISTS ${BASELINE} AND NOT baseline_names_a_file)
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
  # Nor may a path of the checkout come into it, nor a source file.
  string(REPLACE "${SOURCE_DIR}/" "" abi "${abi}")
  set(numbered "")
  set(unit 0)
  string(FIND "${abi}" "<abi-instr " at)
  while(NOT at EQUAL -1)
    string(SUBSTRING "${abi}" 0 ${at} before)
    string(SUBSTRING "${abi}" ${at} -1 abi)
    string(FIND "${abi}" ">" end)
    string(SUBSTRING "${abi}" 0 ${end} tag)
    string(SUBSTRING "${abi}" ${end} -1 abi)
    math(EXPR unit "${unit} + 1")
    string(REGEX REPLACE " path='[^']*'" " path='unit-${unit}'" tag "${tag}")
    string(APPEND numbered "${before}${tag}")
    string(FIND "${abi}" "<abi-instr " at)
  endwhile()
  string(APPEND numbered "${abi}")
  file(WRITE ${BASELINE} "${numbered}")
  message(STATUS "wrote ${BASELINE}")
  return()
endif()

if(NOT EXISTS ${BASELINE})
  message(FATAL_ERROR "no ABI baseline ${BASELINE}: build the abi-baseline target to write one")
endif()
if(baseline_names_a_file)
  string(REGEX MATCH "${names_a_file}" unit "${baseline}")
  message(FATAL_ERROR "${BASELINE} names a source file (${unit}): write it anew, "
                      "cmake --build <dir> --target abi-baseline")
endif()
execute_process(COMMAND ${ABIDIFF} ${BASELINE} ${LIBRARY}
  OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the interface of ${LIBRARY} differs from ${BASELINE} (abidiff ${rc}):\n${report}\n"
                      "If the change is meant, refresh the baseline: cmake --build <dir> --target abi-baseline")
endif()
message(STATUS "ABI matches ${BASELINE}")
