# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# After the suite has run in a coverage build (BINARY_DIR), prints gcovr's
# summary of src/ and fails when a line of src/ went unrun that a host build
# can reach. The lines it cannot reach are named below, each with why.
cmake_minimum_required(VERSION 3.25)

find_program(GCOVR gcovr REQUIRED)

# file; a regular expression for the first line of the unreachable block
# (it runs to the next line that is a lone "}"); why.
set(exceptions
  "src/frame.cpp" "settle\\(int /\\*status\\*/"
  "the POSIX strerror_r's form, which only musl gives C++ code: glibc and bionic give the GNU one")

execute_process(COMMAND ${GCOVR} -r ${SOURCE_DIR} --filter ${SOURCE_DIR}/src/ ${BINARY_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gcovr failed")
endif()
execute_process(COMMAND ${GCOVR} -r ${SOURCE_DIR} --filter ${SOURCE_DIR}/src/ --json -o ${BINARY_DIR}/coverage.json
                        ${BINARY_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gcovr --json failed")
endif()

# The unreachable lines, as "file:line".
set(excused)
set(reasons)
list(LENGTH exceptions n)
math(EXPR last "${n} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR j "${i} + 1")
  math(EXPR k "${i} + 2")
  list(GET exceptions ${i} file)
  list(GET exceptions ${j} first)
  list(GET exceptions ${k} why)
  file(STRINGS ${SOURCE_DIR}/${file} lines)
  set(number 0)
  set(inside OFF)
  set(range)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT inside AND line MATCHES "${first}")
      set(inside ON)
      set(range ${number})
    endif()
    if(inside)
      list(APPEND excused "${file}:${number}")
      if(line STREQUAL "}")
        set(inside OFF)
        list(APPEND reasons "  ${file}:${range}-${number}: ${why}")
        break()
      endif()
    endif()
  endforeach()
  if(NOT range)
    message(FATAL_ERROR "no line of ${file} matches ${first}: update the exceptions")
  endif()
endforeach()

file(READ ${BINARY_DIR}/coverage.json json)
string(JSON files LENGTH "${json}" files)
math(EXPR last_file "${files} - 1")
set(unrun)
foreach(f RANGE 0 ${last_file})
  string(JSON file GET "${json}" files ${f} file)
  string(JSON count LENGTH "${json}" files ${f} lines)
  if(count EQUAL 0)
    continue()
  endif()
  math(EXPR last_line "${count} - 1")
  foreach(l RANGE 0 ${last_line})
    string(JSON runs GET "${json}" files ${f} lines ${l} count)
    string(JSON number GET "${json}" files ${f} lines ${l} line_number)
    string(JSON noncode GET "${json}" files ${f} lines ${l} gcovr/noncode)
    if(noncode)
      continue()
    endif()
    if(runs EQUAL 0 AND NOT "${file}:${number}" IN_LIST excused)
      list(APPEND unrun "${file}:${number}")
    endif()
  endforeach()
endforeach()

list(JOIN reasons "\n" reasons)
message("Lines no host build reaches:\n${reasons}")
if(unrun)
  list(JOIN unrun " " unrun)
  message(FATAL_ERROR "lines of src/ that the suite did not run: ${unrun}")
endif()
message("Every other line of src/ ran.")
