# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Compiles every file of src/ for a musl host, against musl's headers alone,
# links them with the one-shot table (oneshot_table.cpp) statically against
# musl's C library, and runs the table. Debian's musl-dev gives the headers,
# the C library and its start files; the compiler is clang (or GCC, whose
# coverage notes gcovr reads: COVERAGE=ON counts the library's lines there).
#
#   cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> [-DCXX=<compiler>]
#         [-DCOVERAGE=ON] -P tests/musl/run_table.cmake
#
# Without a compiler or musl-dev it prints "Skipped: " and why, and passes.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND uname -m OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(triple ${arch}-linux-musl)
set(musl_include /usr/include/${triple})
set(musl_lib /usr/lib/${triple})

if(NOT CXX)
  find_program(CXX NAMES clang++)
endif()
if(NOT CXX)
  message("Skipped: no clang++, which compiles the library for musl")
  return()
endif()
foreach(file IN ITEMS ${musl_include}/stdio.h ${musl_lib}/libc.a ${musl_lib}/crt1.o ${musl_lib}/crti.o
                      ${musl_lib}/crtn.o)
  if(NOT EXISTS ${file})
    message("Skipped: no ${file}: musl's headers, C library and start files for ${triple} come with musl-dev")
    return()
  endif()
endforeach()

# The compiler's own headers (stddef.h, stdarg.h), then musl's, and no
# other: nothing of glibc's or of a C++ library's.
execute_process(COMMAND ${CXX} --version OUTPUT_VARIABLE version)
if(version MATCHES "clang")
  set(target --target=${triple})
  execute_process(COMMAND ${CXX} -print-resource-dir OUTPUT_VARIABLE own_include
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(own_include ${own_include}/include)
else()
  set(target)
  execute_process(COMMAND ${CXX} -print-file-name=include OUTPUT_VARIABLE own_include
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endif()
# C++'s runtime is not linked (musl has none of its own), and nothing the
# library calls throws: no unwind tables.
set(flags ${target} -nostdinc -isystem ${own_include} -isystem ${musl_include} -std=c++17 -Wall
          -Wextra -Werror -fPIC -fvisibility=hidden -fno-exceptions -I ${SOURCE_DIR}/include
          -I ${SOURCE_DIR}/hostlog/include)
set(runtime)
if(COVERAGE)
  # The counts of src/ land beside the objects, in WORK_DIR, where gcovr
  # finds them with the rest of the build's.
  list(APPEND flags -O0 --coverage)
  execute_process(COMMAND ${CXX} -print-file-name=libgcov.a OUTPUT_VARIABLE gcov
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(runtime ${gcov})
else()
  list(APPEND flags -O2)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(GLOB sources ${SOURCE_DIR}/src/*.cpp)
set(objects)
foreach(source IN LISTS sources)
  get_filename_component(name ${source} NAME)
  execute_process(COMMAND ${CXX} ${flags} -c ${source} -o ${WORK_DIR}/${name}.o COMMAND_ECHO STDOUT
                  COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND objects ${WORK_DIR}/${name}.o)
endforeach()
list(REMOVE_ITEM flags --coverage)
execute_process(COMMAND ${CXX} ${flags} -I ${SOURCE_DIR}/tests -c ${CMAKE_CURRENT_LIST_DIR}/oneshot_table.cpp
                        -o ${WORK_DIR}/oneshot_table.o COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
# Static, with musl's start files: no loader, and the program's --wrap
# definitions take the library's open and strerror_r.
execute_process(
  COMMAND ${CXX} ${target} -static -nostdlib ${musl_lib}/crt1.o ${musl_lib}/crti.o ${objects}
          ${WORK_DIR}/oneshot_table.o -Wl,--wrap=open -Wl,--wrap=strerror_r ${runtime} ${musl_lib}/libc.a
          ${musl_lib}/crtn.o -o ${WORK_DIR}/oneshot_table
  COMMAND_ECHO STDOUT COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${WORK_DIR}/oneshot_table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the one-shot table on musl: ${rc}")
endif()
