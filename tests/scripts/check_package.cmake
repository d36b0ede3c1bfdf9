# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# What a user of the library gets. CHECK is one of:
#   FindPackageAndFetchContent  the built library installs into a scratch
#       prefix with exactly the library, its log library in a folder of its
#       own, the header, the package files, kelvaro.pc and the license;
#       find_package(kelvaro 1) builds a program that runs against the
#       installed copy with no library path set; find_package(kelvaro 2) is
#       refused; and the source tree builds into the same program through
#       FetchContent, without -Werror: warnings of a newer compiler must not
#       break the project that takes it in.
#   PkgConfig  the same install, and a program built from kelvaro.pc's flags
#       alone runs against it.
#   ReadmeProgram  the same install, and the program that README.md opens
#       with, taken from its text, builds with the README's CMakeLists.txt
#       against it, exits 0 and prints, and logs, what the README shows.
#   InstalledPackages  what a distribution installed in PREFIX (Debian's
#       autopkgtest runs it on libkelvaro-dev: packaging/debian/tests): the
#       program of ReadmeProgram builds with the README's CMakeLists.txt,
#       which finds the package in PREFIX, and with the README's pkg-config
#       command line; each binds to PREFIX's libkelvaro.so.1, exits 0 and
#       prints, and logs, what the README shows. Builds nothing of the source
#       tree, and takes SOURCE_DIR, WORK_DIR and PREFIX (/usr unless given)
#       alone.
#   Packager   a plain configure of the source tree, given no build type,
#       on a machine without GoogleTest or Google Benchmark builds and
#       installs an optimised library, says what it left out, and stops when
#       the tests are asked for.
#   VERSION     the library's version (project(VERSION))
#   BINARY_DIR  the build to install         SOURCE_DIR  libkelvaro's sources
#   WORK_DIR    scratch space                LIBDIR, DOCDIR, GENERATOR
#   BUILD_TYPE  the configuration under test, empty for none
#   MULTI_CONFIG  whether GENERATOR builds each configuration in a folder of its own
#   CXX_COMPILER or TOOLCHAIN_FILE           EMULATOR    runs target programs
#   PKG_CONFIG  the pkg-config program, empty when there is none
cmake_minimum_required(VERSION 3.25)

# Runs the command, fails the test unless it succeeds, keeps its output in
# `output`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# Configures the consumer project into WORK_DIR/<name> with extra arguments,
# returning the result in `configure_rc` and the output in `output`.
# The project is tests/consumer unless `consumer_dir` names another.
function(configure_consumer name)
  if(NOT consumer_dir)
    set(consumer_dir ${SOURCE_DIR}/tests/consumer)
  endif()
  set(args -S ${consumer_dir} -B ${WORK_DIR}/${name} -G ${GENERATOR}
           -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
  if(NOT MULTI_CONFIG)
    list(APPEND args -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
  endif()
  if(TOOLCHAIN_FILE)
    # A cross build finds packages only below its root paths.
    list(APPEND args -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DCMAKE_FIND_ROOT_PATH=${prefix})
  else()
    list(APPEND args -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} ${args} ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(configure_rc ${rc} PARENT_SCOPE)
  set(output "${out}" PARENT_SCOPE)
endfunction()

# Where a build in `dir` puts what it builds for the configuration under test.
function(output_dir out dir)
  if(MULTI_CONFIG)
    set(dir ${dir}/${BUILD_TYPE})
  endif()
  set(${out} ${dir} PARENT_SCOPE)
endfunction()

# Builds and runs the consumer in WORK_DIR/<name>; fails unless the program
# found libkelvaro.so.<VERSION> in `dir` and liblog.so in `log_dir`, and nowhere else.
function(build_and_run name dir log_dir)
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/${name} ${config_args})
  output_dir(programs ${WORK_DIR}/${name})
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${EMULATOR} ${programs}/kelvaro_consumer)
  # The log line goes to stderr; only its place among the lines may vary.
  set(want_lines "parsed 42" "E libkelvaro: /nonexistent/kelvaro-consumer: No such file or directory"
                 "missing -1" "loaded ${dir}/libkelvaro.so.${VERSION}" "loaded ${log_dir}/liblog.so")
  string(REGEX REPLACE "\n$" "" got_lines "${output}")
  string(REPLACE "\n" ";" got_lines "${got_lines}")
  list(SORT got_lines)
  list(SORT want_lines)
  if(NOT got_lines STREQUAL want_lines)
    list(JOIN want_lines "\n" expected)
    message(FATAL_ERROR "${name}: the program printed\n${output}\nexpected, in any order:\n${expected}")
  endif()
  message(STATUS "${name}: runs against ${dir}")
endfunction()

separate_arguments(EMULATOR UNIX_COMMAND "${EMULATOR}")
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

set(config_args)
if(BUILD_TYPE)
  set(config_args --config ${BUILD_TYPE})
endif()
string(TOLOWER "${BUILD_TYPE}" config)
if(config STREQUAL "")
  set(config noconfig)
endif()
set(package ${LIBDIR}/cmake/kelvaro)
set(log_dir ${LIBDIR}/kelvaro)
# The library by its real name, its SONAME and the name the linker takes.
set(library ${LIBDIR}/libkelvaro.so.${VERSION})

# Installs the build in `binary_dir` into `prefix`, built as `config`; fails
# unless exactly the expected files land there.
function(install_and_list binary_dir config)
  set(expected include/kelvaro.h ${library} ${LIBDIR}/libkelvaro.so.1 ${LIBDIR}/libkelvaro.so
      ${log_dir}/liblog.so ${package}/kelvaroConfig.cmake ${package}/kelvaroConfigVersion.cmake
      ${package}/kelvaroTargets.cmake ${package}/kelvaroTargets-${config}.cmake
      ${LIBDIR}/pkgconfig/kelvaro.pc ${DOCDIR}/LICENSE)
  list(SORT expected)
  run(${CMAKE_COMMAND} --install ${binary_dir} --prefix ${prefix} ${config_args})
  file(GLOB_RECURSE installed RELATIVE ${prefix} LIST_DIRECTORIES false ${prefix}/*)
  list(SORT installed)
  if(NOT installed STREQUAL expected)
    message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
  endif()
endfunction()

# Writes the README's first blocks of each kind into `dir`: its program
# (cpp) as app.cpp and the CMakeLists.txt that builds it (cmake); keeps what
# the program prints (text) in `block_text`.
function(write_readme_program dir)
  file(READ ${SOURCE_DIR}/README.md readme)
  foreach(kind IN ITEMS cpp text cmake)
    if(NOT readme MATCHES "\n```${kind}\n(.*)")
      message(FATAL_ERROR "README.md has no ${kind} code block")
    endif()
    string(FIND "${CMAKE_MATCH_1}" "\n```" end)
    string(SUBSTRING "${CMAKE_MATCH_1}" 0 ${end} block_${kind})
  endforeach()
  file(WRITE ${dir}/app.cpp "${block_cpp}\n")
  file(WRITE ${dir}/CMakeLists.txt "${block_cmake}\n")
  set(block_text "${block_text}" PARENT_SCOPE)
endfunction()

# Runs the README's program `program`; fails unless it exits 0 and prints,
# and logs, what `block_text` (the README) shows.
function(run_readme_program program)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${EMULATOR} ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the README's program exited ${rc}:\n${out}${err}")
  endif()
  # The README shows what a terminal shows: the log lines (stderr) among the
  # program's own (stdout). What depends on the machine matches by its
  # shape: a number of two digits or more any such number, the kernel's
  # release any release. The lines hold no character that is special to a
  # regular expression but the dot.
  string(REGEX REPLACE "\n$" "" shown "${block_text}")
  string(REPLACE "\n" ";" shown "${shown}")
  set(want_out)
  set(want_err)
  foreach(line IN LISTS shown)
    string(REPLACE "." "\\." shape "${line}")
    string(REGEX REPLACE "[0-9][0-9]+" "[0-9]+" shape "${shape}")
    string(REGEX REPLACE "^kernel .*" "kernel [^ ]+" shape "${shape}")
    if(line MATCHES "^E libkelvaro: ")
      list(APPEND want_err "^${shape}$")
    else()
      list(APPEND want_out "^${shape}$")
    endif()
  endforeach()
  foreach(stream IN ITEMS out err)
    string(REGEX REPLACE "\n$" "" got "${${stream}}")
    string(REPLACE "\n" ";" got "${got}")
    list(LENGTH got count)
    list(LENGTH want_${stream} want_count)
    set(same OFF)
    if(count EQUAL want_count)
      set(same ON)
      foreach(got_line want_line IN ZIP_LISTS got want_${stream})
        if(NOT got_line MATCHES "${want_line}")
          set(same OFF)
        endif()
      endforeach()
    endif()
    if(NOT same)
      message(FATAL_ERROR "the README's program printed\n${out}and logged\n${err}which is not what README.md shows:\n${block_text}")
    endif()
  endforeach()
  message(STATUS "README.md's program printed and logged what README.md shows:\n${out}${err}")
endfunction()

if(CHECK STREQUAL "Packager")
  # As on a machine without the frameworks: find_package does not look.
  set(plain ${WORK_DIR}/plain)
  set(no_frameworks -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
  # No build type, as a packager configures: the build is a Release one.
  # The libdir as the outer build has it: a distribution's (Debian's
  # multiarch lib/<triplet>) where the packager gave one.
  set(plain_args -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_INSTALL_LIBDIR=${LIBDIR}
                 ${no_frameworks})
  set(config_args)
  if(MULTI_CONFIG)
    set(config_args --config Release)
  endif()
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${plain} -DCMAKE_EXPORT_COMPILE_COMMANDS=ON ${plain_args})
  set(said "kelvaro: leaving out the tests \\(GoogleTest: Debian's libgtest-dev, then -DKELVARO_BUILD_TESTS=ON\\) and the benchmarks \\(Google Benchmark: Debian's libbenchmark-dev, then -DKELVARO_BUILD_BENCHMARKS=ON\\)\n")
  if(NOT output MATCHES "${said}")
    message(FATAL_ERROR "the configure did not say what it left out:\n${output}")
  endif()
  run(${CMAKE_COMMAND} --build ${plain} ${config_args})
  install_and_list(${plain} release)
  file(READ ${plain}/compile_commands.json commands)
  # A distribution's own -Werror=format-security and the like stand; only
  # every warning made an error is the project's to leave out.
  if(commands MATCHES "-Werror([ \"]|$)")
    message(FATAL_ERROR "a plain configure compiles with -Werror:\n${commands}")
  endif()
  if(NOT commands MATCHES "-O3 -DNDEBUG")
    message(FATAL_ERROR "a plain configure without a build type does not optimise:\n${commands}")
  endif()
  foreach(part IN ITEMS TESTS BENCHMARKS)
    execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/asked-${part} ${plain_args}
                            -DKELVARO_BUILD_${part}=ON
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(rc EQUAL 0 OR NOT out MATCHES "KELVARO_BUILD_${part} needs [^:]*: apt-get install[ \n]+lib")
      message(FATAL_ERROR "-DKELVARO_BUILD_${part}=ON without its framework did not stop the configure:\n${out}")
    endif()
  endforeach()
  message(STATUS "a plain configure without the frameworks builds and installs the library")
  return()
endif()

if(CHECK STREQUAL "InstalledPackages")
  if(NOT PREFIX)
    set(PREFIX /usr)
  endif()
  set(src ${WORK_DIR}/readme-src)
  write_readme_program(${src})
  # The README's CMake project, as a user configures it: no prefix given
  # where the package is in one CMake searches.
  # Elsewhere, as the README says for a prefix of one's own: point CMake and
  # pkg-config at it, and give the program a run path.
  set(prefix_path)
  set(run_path)
  if(NOT PREFIX STREQUAL "/usr")
    set(prefix_path -DCMAKE_PREFIX_PATH=${PREFIX})
    set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
    set(run_path -Wl,-rpath,${PREFIX}/lib)
  endif()
  run(${CMAKE_COMMAND} -S ${src} -B ${WORK_DIR}/cmake ${prefix_path})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
  file(STRINGS ${WORK_DIR}/cmake/CMakeCache.txt found REGEX "^kelvaro_DIR:")
  if(NOT found MATCHES "=${PREFIX}/lib/")
    message(FATAL_ERROR "find_package(kelvaro) took a package outside ${PREFIX}/lib: ${found}")
  endif()
  message(STATUS "CMake: ${found}")
  # The README's command line: c++ app.cpp $(pkg-config --cflags --libs kelvaro) -o app
  find_program(PKG_CONFIG pkg-config REQUIRED)
  run(${PKG_CONFIG} --cflags --libs kelvaro)
  separate_arguments(flags UNIX_COMMAND "${output}")
  message(STATUS "pkg-config --cflags --libs kelvaro: ${output}")
  file(MAKE_DIRECTORY ${WORK_DIR}/pkg-config)
  run(c++ ${src}/app.cpp ${flags} ${run_path} -o ${WORK_DIR}/pkg-config/app)
  foreach(program IN ITEMS ${WORK_DIR}/cmake/app ${WORK_DIR}/pkg-config/app)
    # Each binds to the installed library, not to a copy elsewhere.
    # The loader may name it by a path through a link (/lib, on a merged /usr).
    run(ldd ${program})
    set(bound)
    if(output MATCHES "libkelvaro\\.so\\.1 => ([^ \t\n]+)")
      file(REAL_PATH "${CMAKE_MATCH_1}" bound)
    endif()
    file(REAL_PATH "${PREFIX}/lib" prefix_lib)
    string(FIND "${bound}" "${prefix_lib}/" at)
    if(NOT at EQUAL 0)
      message(FATAL_ERROR "${program} does not bind to ${PREFIX}'s libkelvaro.so.1:\n${output}")
    endif()
    message(STATUS "${program} binds to ${bound}")
    run_readme_program(${program})
  endforeach()
  message(STATUS "the README's program builds against ${PREFIX} through CMake and through pkg-config, and runs")
  return()
endif()

install_and_list(${BINARY_DIR} ${config})

if(CHECK STREQUAL "PkgConfig")
  if(NOT PKG_CONFIG)
    message("Skipped: pkg-config not found (Debian's pkgconf)")
    return()
  endif()
  # Only the scratch prefix, as a user points pkg-config at theirs.
  set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  run(${PKG_CONFIG} --cflags --libs kelvaro)
  set(want "-I${prefix}/include -L${prefix}/${LIBDIR} -lkelvaro")
  string(STRIP "${output}" got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "pkg-config --cflags --libs kelvaro gave\n  ${got}\nexpected\n  ${want}")
  endif()
  configure_consumer(pkg-config -DKELVARO_PKG_CONFIG=ON -DPKG_CONFIG_EXECUTABLE=${PKG_CONFIG})
  if(NOT configure_rc EQUAL 0)
    message(FATAL_ERROR "pkg_check_modules(kelvaro) failed:\n${output}")
  endif()
  build_and_run(pkg-config ${prefix}/${LIBDIR} ${prefix}/${log_dir})
  return()
endif()

if(CHECK STREQUAL "ReadmeProgram")
  set(consumer_dir ${WORK_DIR}/readme-src)
  write_readme_program(${consumer_dir})
  configure_consumer(readme -DCMAKE_PREFIX_PATH=${prefix})
  if(NOT configure_rc EQUAL 0)
    message(FATAL_ERROR "the README's CMakeLists.txt failed to configure:\n${output}")
  endif()
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/readme ${config_args})
  # The README's project builds `app` from app.cpp.
  output_dir(programs ${WORK_DIR}/readme)
  run_readme_program(${programs}/app)
  return()
endif()

configure_consumer(find -DCMAKE_PREFIX_PATH=${prefix})
if(NOT configure_rc EQUAL 0)
  message(FATAL_ERROR "find_package(kelvaro 1) failed:\n${output}")
endif()
build_and_run(find ${prefix}/${LIBDIR} ${prefix}/${log_dir})

configure_consumer(major2 -DCMAKE_PREFIX_PATH=${prefix} -DKELVARO_VERSION_WANTED=2)
string(REPLACE "." "\\." version_re "${VERSION}")
if(configure_rc EQUAL 0 OR NOT output MATCHES "version: ${version_re}")
  message(FATAL_ERROR "find_package(kelvaro 2) was not refused for version ${VERSION}:\n${output}")
endif()
message(STATUS "major2: find_package(kelvaro 2) refused")

configure_consumer(fetch -DKELVARO_SOURCE_DIR=${SOURCE_DIR})
if(NOT configure_rc EQUAL 0)
  message(FATAL_ERROR "FetchContent of ${SOURCE_DIR} failed:\n${output}")
endif()
output_dir(fetched ${WORK_DIR}/fetch/_deps/kelvaro-build)
build_and_run(fetch ${fetched} ${fetched})
# Built as a part of another project, the library brings none of its own
# programs along.
file(GLOB own_programs ${fetched}/kelvaro_*)
if(own_programs)
  message(FATAL_ERROR "a FetchContent build also built ${own_programs}")
endif()
# Nor does it make warnings errors, unless the other project does so itself.
file(STRINGS ${WORK_DIR}/fetch/compile_commands.json commands REGEX "\"command\": ")
list(FILTER commands INCLUDE REGEX "-Werror[ \"]")
set(consumer_commands ${commands})
list(FILTER consumer_commands INCLUDE REGEX "main\\.cpp")
if(commands AND NOT consumer_commands)
  list(JOIN commands "\n" commands)
  message(FATAL_ERROR "a FetchContent build compiles the library with -Werror:\n${commands}")
endif()
