# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Writes the archive of the commit checked out in SOURCE_DIR into OUTPUT_DIR,
# for the version VERSION (project(VERSION)):
#
#   at the release's own commit    libkelvaro-X.Y.Z.tar.gz, the release archive
#   at a later commit              libkelvaro-X.Y.Z-N-gHASH.tar.gz, as
#                                  `git describe` names it: N commits past the
#                                  release, at the commit HASH (12 digits)
#
# its files under a folder of the same name. So one version names one
# archive. The release's commit is found from CHANGELOG.md's history, not
# from tags (cmake/release_commit.cmake). A shallow clone whose history
# holds the commit before the release commit writes the same archive as a
# full one; where the cut is at a commit that holds the version's heading (a
# clone of depth 1 at the release commit), dist refuses rather than guess
# how far past the release the commit is, and names the fetch it needs:
# `git fetch --deepen=1` at depth 1, `git fetch --unshallow` deeper.
#
# `git archive` writes the commit's tree and nothing else: the tracked files,
# no .git and no build tree wherever one lies, each entry with the commit's
# time, owner root and the modes of the tree, in the tree's order; the two
# settings of a user's that would change bytes (tar.umask, core.autocrlf)
# are fixed here. `gzip -n` leaves out the name and time that gzip would
# stamp. So the bytes follow from the commit alone, whatever the checkout's
# path, owner or file times; tar with --sort, --mtime and --owner would need
# the list of tracked files and the commit's time from git all the same.
#
# Outside a git checkout (an unpacked release archive is one), with git
# installed or not, there is no commit to take the files from: that tree is
# the release already, its archive the one it came from, and dist says so
# and writes nothing.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/release_commit.cmake)

function(release_already)
  get_filename_component(folder "${SOURCE_DIR}" NAME)
  message(STATUS "dist: ${SOURCE_DIR} is not a git checkout of libkelvaro but a tree unpacked "
                 "from an archive (${folder}.tar.gz): it is that release already, and its "
                 "archive is the one it came from. dist writes none; it makes an archive "
                 "from a git checkout of the release's commit.")
endfunction()

find_program(GIT git)
if(NOT GIT)
  if(EXISTS "${SOURCE_DIR}/.git")
    message(FATAL_ERROR "dist: ${SOURCE_DIR} is a git checkout, and dist takes its commit's "
                        "files with git: apt-get install git")
  endif()
  release_already()
  return()
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
  RESULT_VARIABLE rc OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
# A source tree inside another project's checkout is not a checkout of this one.
if(rc EQUAL 0)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${SOURCE_DIR}" source)
endif()
if(NOT rc EQUAL 0 OR NOT top STREQUAL source)
  release_already()
  return()
endif()
find_program(GZIP gzip)
if(NOT GZIP)
  message(FATAL_ERROR "dist needs gzip: apt-get install gzip")
endif()

execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse HEAD
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
kelvaro_release_commit(release GIT ${GIT} SOURCE_DIR ${SOURCE_DIR} VERSION ${VERSION})
if(NOT release)
  message(FATAL_ERROR "dist: cannot tell how far the commit ${commit} is past the release "
                      "${VERSION}, and writes no archive: ${release_WHY}")
endif()
if(release STREQUAL commit)
  set(name libkelvaro-${VERSION})
  set(what "the release ${VERSION}")
else()
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-list --count ${release}..${commit}
    OUTPUT_VARIABLE past OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # A fixed length, so that every clone names the commit alike.
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 ${commit}
    OUTPUT_VARIABLE short OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(name libkelvaro-${VERSION}-${past}-g${short})
  set(commits commits)
  if(past EQUAL 1)
    set(commits commit)
  endif()
  set(what "${past} ${commits} past the release ${VERSION} (${release}); not a release archive")
endif()

execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
  OUTPUT_VARIABLE changed COMMAND_ERROR_IS_FATAL ANY)
if(changed)
  string(STRIP "${changed}" changed)
  message(WARNING "dist: the archive holds the commit ${commit}; changes to tracked files "
                  "that are not committed are not in it:\n${changed}")
endif()
set(archive ${OUTPUT_DIR}/${name}.tar.gz)
set(partial "${archive}.partial")
execute_process(
  COMMAND ${GIT} -C ${SOURCE_DIR} -c tar.umask=0022 -c core.autocrlf=false archive --format=tar --prefix=${name}/ ${commit}
  COMMAND ${GZIP} -n -9
  OUTPUT_FILE ${partial} RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
  file(REMOVE ${partial})
  message(FATAL_ERROR "dist: git archive | gzip -n failed (${results})")
endif()
file(RENAME ${partial} ${archive})
file(SHA256 ${archive} sha256)
message(STATUS "dist: ${archive}, the commit ${commit}, ${what}, sha256 ${sha256}")
