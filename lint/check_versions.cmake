# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Fails unless every place that states the release's version states the same
# one: project(VERSION) in CMakeLists.txt, the newest release of
# CHANGELOG.md, the Version of kelvaro.pc as its template is configured, the
# version of the kelvaro CMake package and the upstream part of the newest
# version in packaging/debian/changelog; and every name of the release's
# files (libkelvaro-X.Y.Z, libkelvaro_X.Y.Z, libkelvaro.so.X.Y.Z) in README.md
# and packaging/README.md.
#
#   cmake -DSOURCE_DIR=<the source tree> -P lint/check_versions.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

set(problems)
# Reads `file` (relative to SOURCE_DIR) into `var`, or notes that it is missing.
function(read_source var file)
  if(NOT EXISTS "${SOURCE_DIR}/${file}")
    set(problems ${problems} "${file} is missing" PARENT_SCOPE)
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  file(READ "${SOURCE_DIR}/${file}" text)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

read_source(cmakelists CMakeLists.txt)
if(cmakelists MATCHES "project\\([ \t\n]*kelvaro[ \t\n]+VERSION[ \t\n]+([0-9]+\\.[0-9]+\\.[0-9]+)[ \t\n)]")
  set(PROJECT_VERSION ${CMAKE_MATCH_1})
  set(kelvaro_VERSION ${CMAKE_MATCH_1})
else()
  list(APPEND problems "CMakeLists.txt: no project(kelvaro VERSION X.Y.Z)")
endif()

# The first heading of a version, Unreleased passed over, and its date.
read_source(changelog CHANGELOG.md)
string(REGEX MATCHALL "\n## \\[[^]\n]*\\][^\n]*" headings "\n${changelog}")
set(changelog_version)
foreach(heading IN LISTS headings)
  if(heading MATCHES "^\n## \\[Unreleased\\]")
    continue()
  endif()
  if(heading MATCHES "^\n## \\[([^]]*)\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    set(changelog_version ${CMAKE_MATCH_1})
  else()
    string(STRIP "${heading}" heading)
    list(APPEND problems "CHANGELOG.md: the newest release's heading is \"${heading}\", not \"## [X.Y.Z] - YYYY-MM-DD\"")
  endif()
  break()
endforeach()
if(changelog AND NOT headings)
  list(APPEND problems "CHANGELOG.md: no release heading")
endif()

# kelvaro.pc as the configure writes it from its template.
read_source(pc_template cmake/kelvaro.pc.in)
string(CONFIGURE "${pc_template}" pc @ONLY)
set(pc_version)
if(pc MATCHES "(^|\n)Version:[ \t]*([^\n]*)")
  string(STRIP "${CMAKE_MATCH_2}" pc_version)
elseif(pc_template)
  list(APPEND problems "cmake/kelvaro.pc.in: no Version line")
endif()

# The package's version file takes write_basic_package_version_file's
# VERSION, PROJECT_VERSION when none is given.
set(package_version)
if(cmakelists MATCHES "write_basic_package_version_file\\(([^)]*)\\)")
  set(arguments "${CMAKE_MATCH_1}")
  set(package_version "\${PROJECT_VERSION}")
  if(arguments MATCHES "(^|[ \t\n])VERSION[ \t\n]+([^ \t\n]+)")
    set(package_version "${CMAKE_MATCH_2}")
  endif()
  string(CONFIGURE "${package_version}" package_version)
elseif(cmakelists)
  list(APPEND problems "CMakeLists.txt: no write_basic_package_version_file() to take the package's version from")
endif()

# "libkelvaro (EPOCH:UPSTREAM-REVISION) ...": the upstream part.
read_source(debian_changelog packaging/debian/changelog)
set(debian_version)
if(debian_changelog MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([^)]*)\\)")
  set(debian_version "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^[0-9]+:" "" debian_version "${debian_version}")
  string(REGEX REPLACE "-[^-]*$" "" debian_version "${debian_version}")
elseif(debian_changelog)
  list(APPEND problems "packaging/debian/changelog: its first line names no version")
endif()

# The READMEs name the release: its archive and folder, its library, its
# Debian files. Each such name states the release's version.
foreach(readme IN ITEMS README.md packaging/README.md)
  read_source(text ${readme})
  string(REGEX MATCHALL "libkelvaro(-|_|\\.so\\.)[0-9]+\\.[0-9]+\\.[0-9]+" names "${text}")
  foreach(name IN LISTS names)
    string(REGEX REPLACE "^libkelvaro(-|_|\\.so\\.)" "" named "${name}")
    if(NOT named STREQUAL PROJECT_VERSION)
      list(APPEND problems "${readme} names ${name}, not version ${PROJECT_VERSION}")
    endif()
  endforeach()
endforeach()

set(places
  "CMakeLists.txt project(VERSION)" PROJECT_VERSION
  "CHANGELOG.md, newest release" changelog_version
  "kelvaro.pc Version (cmake/kelvaro.pc.in)" pc_version
  "CMake package version (kelvaroConfigVersion.cmake)" package_version
  "packaging/debian/changelog, upstream version" debian_version)
set(table)
set(disagree OFF)
while(places)
  list(POP_FRONT places place var)
  set(value "${${var}}")
  if(value STREQUAL "")
    set(value "(none found)")
  endif()
  if(NOT value STREQUAL PROJECT_VERSION)
    set(disagree ON)
    string(APPEND table "\n  ${place}: ${value}   <- differs from project(VERSION)")
  else()
    string(APPEND table "\n  ${place}: ${value}")
  endif()
endwhile()
if(disagree OR problems)
  list(JOIN problems "\n  " problems)
  if(problems)
    set(problems "\n  ${problems}")
  endif()
  message(FATAL_ERROR "the release's version is not stated the same everywhere:${table}${problems}")
endif()
message(STATUS "the release's version is ${PROJECT_VERSION} everywhere:${table}")
