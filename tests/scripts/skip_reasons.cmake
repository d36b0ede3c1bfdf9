# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Prints each test of the ctest run that just ended which skipped, with the
# reason it printed: GoogleTest's lines after "Skipped", or a script's
# "Skipped: ..." line. ctest's own summary names the test alone; the reason
# is only in its log, which is still being written (LastTest.log.tmp) when
# ctest runs this as its post-test command. Prints nothing when no test
# skipped, and never fails the run.
#
#   cmake -DLOG_DIR=<build>/Testing/Temporary -P tests/scripts/skip_reasons.cmake
cmake_minimum_required(VERSION 3.25)
set(log ${LOG_DIR}/LastTest.log.tmp)
if(NOT EXISTS ${log})
  set(log ${LOG_DIR}/LastTest.log)
endif()
if(NOT EXISTS ${log})
  return()
endif()
file(STRINGS ${log} lines ENCODING UTF-8)
set(name "")
set(why "")
set(in_reason FALSE)
set(found)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]+/[0-9]+ Test: (.*)$")
    set(name "${CMAKE_MATCH_1}")
    set(why "")
    set(in_reason FALSE)
  elseif(in_reason)
    if(line MATCHES "^\\[  SKIPPED \\]")
      set(in_reason FALSE)
    else()
      string(APPEND why "${line} ")
    endif()
  elseif(line MATCHES ": Skipped$")
    set(in_reason TRUE)
  elseif(line MATCHES "^Skipped: (.*)$")
    set(why "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Skip regular expression found in output")
    string(STRIP "${why}" why)
    if(why STREQUAL "")
      set(why "(it printed no reason)")
    endif()
    list(APPEND found "  ${name}: ${why}")
  endif()
endforeach()
if(found)
  list(JOIN found "\n" found)
  message("\nskipped, and why:\n${found}")
endif()
