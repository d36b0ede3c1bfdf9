# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Fails when a released section of CHANGELOG.md has changed since its
# release: each "## [X.Y.Z] - YYYY-MM-DD" section, from its heading to the
# next "## " heading, must be the text it had at the commit that released
# X.Y.Z (cmake/release_commit.cmake finds it). What came later goes under
# [Unreleased], for the next release. Needs the checkout's whole history;
# lint/run skips the check where there is none.
#
#   cmake -DSOURCE_DIR=<a git checkout> -DGIT=<git> -P lint/check_changelog.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()
if(NOT GIT)
  find_program(GIT git REQUIRED)
endif()
include(${SOURCE_DIR}/cmake/release_commit.cmake)

# Sets `var` to the section of `text` whose heading opens with `heading`,
# up to the next "## " heading; empty when there is none.
function(section var text heading)
  set(${var} "" PARENT_SCOPE)
  set(text "\n${text}")
  string(FIND "${text}" "\n${heading}" start)
  if(start EQUAL -1)
    return()
  endif()
  math(EXPR start "${start} + 1")
  string(SUBSTRING "${text}" ${start} -1 rest)
  string(FIND "${rest}" "\n## " end)
  if(NOT end EQUAL -1)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${rest}" 0 ${end} rest)
  endif()
  string(REGEX REPLACE "[ \t\n]+$" "\n" rest "${rest}")
  set(${var} "${rest}" PARENT_SCOPE)
endfunction()

file(READ ${SOURCE_DIR}/CHANGELOG.md changelog)
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} show HEAD:CHANGELOG.md
  OUTPUT_VARIABLE head_changelog ERROR_QUIET)
string(REGEX MATCHALL "\n## \\[[0-9]+\\.[0-9]+\\.[0-9]+\\] - [0-9-]+" headings "\n${changelog}")
set(problems)
set(checked)
foreach(heading IN LISTS headings)
  string(REGEX REPLACE "^\n## \\[([^]]*)\\].*" "\\1" version "${heading}")
  kelvaro_release_commit(release GIT ${GIT} SOURCE_DIR ${SOURCE_DIR} VERSION ${version})
  if(NOT release)
    # A heading that no commit holds yet is the release being cut: the next
    # commit releases it.
    string(FIND "\n${head_changelog}" "${heading}" committed)
    if(committed EQUAL -1)
      list(APPEND checked "[${version}] to be released by the next commit")
    else()
      list(APPEND problems "[${version}]: ${release_WHY}")
    endif()
    continue()
  endif()
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} show ${release}:CHANGELOG.md
    OUTPUT_VARIABLE released COMMAND_ERROR_IS_FATAL ANY)
  section(now "${changelog}" "## [${version}] - ")
  section(then "${released}" "## [${version}] - ")
  if(NOT now STREQUAL then)
    # The first line that differs, to start from.
    string(REPLACE ";" "\\;" now_lines "${now}")
    string(REPLACE ";" "\\;" then_lines "${then}")
    string(REPLACE "\n" ";" now_lines "${now_lines}")
    string(REPLACE "\n" ";" then_lines "${then_lines}")
    set(first "")
    set(line 0)
    foreach(a b IN ZIP_LISTS now_lines then_lines)
      math(EXPR line "${line} + 1")
      if(NOT a STREQUAL b)
        set(first "section line ${line}: now \"${a}\", released \"${b}\"")
        break()
      endif()
    endforeach()
    string(SUBSTRING ${release} 0 12 short)
    list(APPEND problems "[${version}] is not the text released at ${short} (${first}); `git diff ${short} -- CHANGELOG.md` shows the change: put it back, and what changed since goes under [Unreleased]")
  else()
    string(SUBSTRING ${release} 0 12 short)
    list(APPEND checked "[${version}] as released at ${short}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " problems)
  message(FATAL_ERROR "CHANGELOG.md: a released section changed after its release:\n  ${problems}")
endif()
list(JOIN checked ", " checked)
message(STATUS "CHANGELOG.md: every released section is as released: ${checked}")
