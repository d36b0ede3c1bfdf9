# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Fails when a released section of CHANGELOG.md is not, word for word, the
# text it had at its release. The releases are found from the history, not
# from today's headings: every commit that added a heading
# "## [X.Y.Z] - YYYY-MM-DD" released X.Y.Z, and the oldest commit that
# touched that heading is its release commit (cmake/release_commit.cmake).
# Each such section, from its heading to the next "## " heading, heading
# included, must stand in CHANGELOG.md as it stood there; blank lines at a
# section's end are the layout between sections and do not count. A section
# deleted, a heading reworded (its date, its dash) and a body edited all
# fail, and the failure shows that section's difference alone. What came
# later goes under [Unreleased], for the next release. A heading that no
# commit holds yet is the release being cut. Needs the checkout's whole
# history; lint/run skips the check where there is none.
#
#   cmake -DSOURCE_DIR=<a git checkout> -DGIT=<git> -DWORK_DIR=<scratch folder>
#         [-DCHANGELOG=<the file to judge, CHANGELOG.md by default>] -P lint/check_changelog.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()
if(NOT GIT)
  find_program(GIT git REQUIRED)
endif()
if(NOT CHANGELOG)
  set(CHANGELOG ${SOURCE_DIR}/CHANGELOG.md)
endif()
if(NOT WORK_DIR)
  string(RANDOM LENGTH 8 suffix)
  set(WORK_DIR /tmp/kelvaro-changelog-${suffix})
endif()
include(${SOURCE_DIR}/cmake/release_commit.cmake)

set(heading_re "## \\[([0-9]+\\.[0-9]+\\.[0-9]+)\\] - [0-9]+-[0-9]+-[0-9]+")

# Sets `var` to the section of `text` whose heading line opens with
# `heading`, up to the next "## " heading, its trailing blank lines cut;
# empty when there is none.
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
  string(REGEX REPLACE "\n+$" "\n" rest "${rest}")
  set(${var} "${rest}" PARENT_SCOPE)
endfunction()

# Every version that a commit of the history gave a dated heading: the
# added lines of the commits that touched such a heading.
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} log --format= -p --no-color --no-ext-diff
                        "-G^## \\[[0-9][0-9]*\\.[0-9][0-9]*\\.[0-9][0-9]*\\] - " HEAD -- CHANGELOG.md
  OUTPUT_VARIABLE patches COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "\n\\+${heading_re}" added "\n${patches}")
set(released)
foreach(line IN LISTS added)
  string(REGEX REPLACE "^\n\\+${heading_re}.*" "\\1" version "${line}")
  list(APPEND released ${version})
endforeach()
list(REMOVE_DUPLICATES released)

file(READ ${CHANGELOG} changelog)
set(problems)
set(checked)
foreach(version IN LISTS released)
  kelvaro_release_commit(release GIT ${GIT} SOURCE_DIR ${SOURCE_DIR} VERSION ${version})
  if(NOT release)
    string(APPEND problems "\n  [${version}]: ${release_WHY}")
    continue()
  endif()
  string(SUBSTRING ${release} 0 12 short)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} show ${release}:CHANGELOG.md
    OUTPUT_VARIABLE then_changelog COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "." "\\." version_re "${version}")
  string(REGEX MATCH "(^|\n)## \\[${version_re}\\] - [^\n]*" then_heading "${then_changelog}")
  string(STRIP "${then_heading}" then_heading)
  section(then "${then_changelog}" "${then_heading}")
  # Today's section of that version, whatever its heading says after the
  # version: a reworded heading is a change of the section.
  section(now "${changelog}" "## [${version}]")
  if(now STREQUAL then)
    list(APPEND checked "[${version}] as released at ${short}")
    continue()
  endif()
  # The section's difference alone: the released text against today's.
  set(dir ${WORK_DIR}/${version})
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/released-at-${short}/CHANGELOG.md "${then}")
  file(WRITE ${dir}/now/CHANGELOG.md "${now}")
  execute_process(COMMAND ${GIT} diff --no-index --no-color --no-prefix --no-ext-diff
                          released-at-${short}/CHANGELOG.md now/CHANGELOG.md
    WORKING_DIRECTORY ${dir} OUTPUT_VARIABLE diff)
  file(REMOVE_RECURSE ${dir})
  string(REGEX REPLACE "^diff --git [^\n]*\n" "" diff "${diff}")
  string(REGEX REPLACE "\n$" "" diff "${diff}")
  string(REPLACE "\n" "\n    " diff "    ${diff}")
  if(now STREQUAL "")
    set(what "is gone from CHANGELOG.md")
  else()
    set(what "is not the text released at ${short}")
  endif()
  string(APPEND problems "\n  [${version}] ${what}: put back the lines marked -, and what changed since goes under [Unreleased]:\n${diff}")
endforeach()
# A dated heading that no commit holds yet is the release being cut: the
# next commit releases it.
string(REGEX MATCHALL "(^|\n)${heading_re}" headings "${changelog}")
foreach(heading IN LISTS headings)
  string(REGEX REPLACE "^\n?## \\[([^]]*)\\].*" "\\1" version "${heading}")
  if(NOT version IN_LIST released)
    list(APPEND checked "[${version}] to be released by the next commit")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "CHANGELOG.md: a released section changed after its release:${problems}")
endif()
list(JOIN checked ", " checked)
message(STATUS "CHANGELOG.md: every released section is as released: ${checked}")
