# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# After the suite has run in a coverage build (BINARY_DIR): gcovr's tables of
# the branches and the lines of src/ and its gate, with the options and
# exclusions of gcovr.cfg; then what gcovr cannot say, a file of src/ with no
# counts, which the build did not compile.
cmake_minimum_required(VERSION 3.25)

find_program(GCOVR gcovr REQUIRED)

file(READ ${SOURCE_DIR}/gcovr.cfg config)
string(REGEX REPLACE "^[^\n]*\n[^\n]*\n\n" "" config "${config}")
message("gcovr.cfg:\n${config}")

# gcovr's exit status: 0 for a pass, 2 for a line under 100%, 4 for a
# branch, 6 for both.
set(summary ${BINARY_DIR}/coverage-summary.json)
execute_process(COMMAND ${GCOVR} -r ${SOURCE_DIR} --branches ${BINARY_DIR} RESULT_VARIABLE rc)
execute_process(COMMAND ${GCOVR} -r ${SOURCE_DIR} --txt --json-summary ${summary} ${BINARY_DIR} RESULT_VARIABLE gate)
if(NOT rc MATCHES "^[0246]$" OR NOT gate MATCHES "^[0246]$")
  message(FATAL_ERROR "gcovr failed")
endif()

file(READ ${summary} json)
string(JSON count LENGTH "${json}" files)
set(counted)
set(f 0)
while(f LESS count)
  string(JSON file GET "${json}" files ${f} filename)
  list(APPEND counted ${file})
  math(EXPR f "${f} + 1")
endwhile()
file(GLOB uncounted RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp)
if(counted)
  list(REMOVE_ITEM uncounted ${counted})
endif()

if(uncounted)
  list(JOIN uncounted " " uncounted)
  message(SEND_ERROR "files of src/ with no counts, which the build does not compile: ${uncounted}")
endif()
if(NOT gate EQUAL 0)
  message(SEND_ERROR "lines of src/ that the suite did not run, or branches it never took: the tables above")
endif()
if(NOT uncounted AND gate EQUAL 0)
  message("Every other line and branch of src/ ran, and every file of src/ has counts.")
endif()
