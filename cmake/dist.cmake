# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Writes the release archive ARCHIVE (libkelvaro-<version>.tar.gz) of the
# commit checked out in SOURCE_DIR, its files under the folder PREFIX.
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
# Outside a git checkout (an unpacked release archive is one) there is no
# commit to take the files from, and nothing is written: that tree came from
# an archive, which is the release.
cmake_minimum_required(VERSION 3.25)
find_program(GIT git)
find_program(GZIP gzip)
if(NOT GIT OR NOT GZIP)
  message(FATAL_ERROR "dist needs git and gzip: apt-get install git gzip")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
  RESULT_VARIABLE rc OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
# A source tree inside another project's checkout is not a checkout of this one.
if(rc EQUAL 0)
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${SOURCE_DIR}" source)
endif()
if(NOT rc EQUAL 0 OR NOT top STREQUAL source)
  message(FATAL_ERROR "dist: ${SOURCE_DIR} is not a git checkout of libkelvaro. The release "
                      "archive is made from a commit; a tree unpacked from one is that release "
                      "already, and its archive is the one it came from.")
endif()
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse HEAD
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
  OUTPUT_VARIABLE changed COMMAND_ERROR_IS_FATAL ANY)
if(changed)
  string(STRIP "${changed}" changed)
  message(WARNING "dist: the archive holds the commit ${commit}; changes to tracked files "
                  "that are not committed are not in it:\n${changed}")
endif()
set(partial "${ARCHIVE}.partial")
execute_process(
  COMMAND ${GIT} -C ${SOURCE_DIR} -c tar.umask=0022 -c core.autocrlf=false archive --format=tar --prefix=${PREFIX}/ ${commit}
  COMMAND ${GZIP} -n -9
  OUTPUT_FILE ${partial} RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
  file(REMOVE ${partial})
  message(FATAL_ERROR "dist: git archive | gzip -n failed (${results})")
endif()
file(RENAME ${partial} ${ARCHIVE})
file(SHA256 ${ARCHIVE} sha256)
message(STATUS "dist: ${ARCHIVE}, the commit ${commit}, sha256 ${sha256}")
