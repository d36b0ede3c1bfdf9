# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# kelvaro_release_commit(<var> GIT <git> SOURCE_DIR <checkout> VERSION <X.Y.Z>)
#
# Sets <var> to the full hash of the commit that released VERSION: the commit
# of the checkout's history that dated its CHANGELOG.md heading, the first to
# hold the line "## [X.Y.Z] - YYYY-MM-DD". A release is cut by that one
# commit (CONTRIBUTING.md, "A release"), which also states X.Y.Z in
# project(VERSION); the lint's ReleasedChangelogUnchanged keeps the heading
# and its section as they were there. Tags play no part: a clone may carry
# none, and a tag can be moved.
#
# project(VERSION) alone cannot tell: it said 1.0.0 from the first commit on,
# days before 1.0.0 was cut.
#
# Where the history at hand cannot tell (a shallow clone cut at a commit
# that holds the heading, such as a clone of depth 1 at the release commit,
# or no such heading), <var> is empty and <var>_WHY says why and, for a
# shallow clone, which fetch it needs.
function(kelvaro_release_commit var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "GIT;SOURCE_DIR;VERSION" "")
  set(${var} "" PARENT_SCOPE)
  string(REPLACE "." "\\." version_re "${arg_VERSION}")
  # git's basic regular expression, line by line of each change.
  execute_process(COMMAND ${arg_GIT} -C ${arg_SOURCE_DIR} log --format=%H "-G^## \\[${version_re}\\] - "
                          HEAD -- CHANGELOG.md
    RESULT_VARIABLE rc OUTPUT_VARIABLE commits ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    set(${var}_WHY "git log failed: ${err}" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${arg_GIT} -C ${arg_SOURCE_DIR} rev-parse --is-shallow-repository
    OUTPUT_VARIABLE shallow OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  set(unshallow "")
  if(shallow STREQUAL "true")
    set(unshallow " (the clone is shallow: `git fetch --unshallow` brings the whole history)")
  endif()
  if(commits STREQUAL "")
    set(${var}_WHY "no commit of this history adds CHANGELOG.md's heading \"## [${arg_VERSION}] - YYYY-MM-DD\"${unshallow}" PARENT_SCOPE)
    return()
  endif()
  # Newest first: the release is the oldest that touched the heading.
  string(REPLACE "\n" ";" commits "${commits}")
  list(GET commits -1 commit)
  # The first commit of a shallow history seems to add every line it holds.
  execute_process(COMMAND ${arg_GIT} -C ${arg_SOURCE_DIR} rev-parse --verify --quiet ${commit}^
    RESULT_VARIABLE has_parent OUTPUT_QUIET ERROR_QUIET)
  # Whether it dated the heading, only its parent tells. Cut at the commit
  # checked out (a clone of depth 1, at the release commit or past it), the
  # one commit below is the fetch that tells whether this is the release.
  # Cut below it, the release commit lies at a depth no commit at hand
  # gives: the whole history is the fetch.
  if(NOT has_parent EQUAL 0 AND shallow STREQUAL "true")
    execute_process(COMMAND ${arg_GIT} -C ${arg_SOURCE_DIR} rev-parse HEAD
      OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(commit STREQUAL head)
      set(fetch "`git fetch --deepen=1` fetches it, then run this again")
    else()
      set(fetch "the release commit lies further down, at a depth the clone cannot tell: `git fetch --unshallow` brings the whole history")
    endif()
    set(${var}_WHY "the history is cut at ${commit}, which holds the heading of [${arg_VERSION}]; whether that commit dated it, its parent tells, which the clone lacks: ${fetch}" PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${arg_GIT} -C ${arg_SOURCE_DIR} show ${commit}:CMakeLists.txt
    OUTPUT_VARIABLE cmakelists ERROR_QUIET)
  if(NOT cmakelists MATCHES "project\\([ \t\n]*kelvaro[ \t\n]+VERSION[ \t\n]+${version_re}[ \t\n)]")
    set(${var}_WHY "${commit} dates CHANGELOG.md's [${arg_VERSION}] but its CMakeLists.txt does not state project(kelvaro VERSION ${arg_VERSION})" PARENT_SCOPE)
    return()
  endif()
  set(${var} ${commit} PARENT_SCOPE)
endfunction()
