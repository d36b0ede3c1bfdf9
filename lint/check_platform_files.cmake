# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# The lint's checks of the platform build's files and of the tree, run
# without a platform tree by lint/run. CHECK is one of:
#   AndroidBpIsBpfmtClean      bpfmt (BPFMT) would change nothing in Android.bp
#   ModulesListFilesThatExist  every file or glob in srcs, data, corpus,
#                              version_script and license_text, every
#                              export_include_dirs, every module named in
#                              defaults, data_bins and licenses, and the
#                              package's default license
#   SourcesMatchCMake          each module of Android.bp that lists srcs lists
#                              the same files as its counterpart in CMake, and
#                              the other way; CMake's lists come from a
#                              configure in WORK_DIR, a scratch folder
#   TestMappingNamesDeclaredTests  TEST_MAPPING is JSON, and every test it
#                              names, one at least in presubmit, is a cc_test
#                              of Android.bp, host_supported where the entry
#                              runs it on the host
#   SourcesCarryTheLicenseHeader  every source and build file opens with the
#                              project's copyright line and its SPDX license
cmake_minimum_required(VERSION 3.25)
set(bp ${SOURCE_DIR}/Android.bp)

if(CHECK STREQUAL "AndroidBpIsBpfmtClean")
  execute_process(COMMAND ${BPFMT} -l ${bp} RESULT_VARIABLE rc OUTPUT_VARIABLE listed ERROR_VARIABLE listed)
  if(NOT rc EQUAL 0 OR NOT listed STREQUAL "")
    execute_process(COMMAND ${BPFMT} -d ${bp} OUTPUT_VARIABLE diff ERROR_VARIABLE diff)
    message(FATAL_ERROR "Android.bp is not in bpfmt's format; bpfmt -w Android.bp writes it:\n${diff}")
  endif()
  message(STATUS "Android.bp is bpfmt-clean")
  return()
endif()

if(CHECK STREQUAL "SourcesCarryTheLicenseHeader")
  set(globs)
  foreach(dir IN ITEMS src include hostlog tests benchmarks fuzz examples cmake lint)
    foreach(pattern IN ITEMS *.cpp *.h *.cmake *.map CMakeLists.txt)
      list(APPEND globs ${SOURCE_DIR}/${dir}/${pattern})
    endforeach()
  endforeach()
  file(GLOB_RECURSE sources ${globs})
  file(GLOB ci_scripts ${SOURCE_DIR}/.ci/*)
  list(APPEND sources ${SOURCE_DIR}/CMakeLists.txt ${bp} ${SOURCE_DIR}/gcovr.cfg ${SOURCE_DIR}/lint/run
       ${SOURCE_DIR}/tests/faults/run ${ci_scripts})
  # In a checkout, the files of the repository alone (FILES lists them, one
  # a line): a build tree under any of the folders above is not.
  if(FILES)
    file(STRINGS ${FILES} listed)
    list(TRANSFORM listed PREPEND ${SOURCE_DIR}/)
    set(kept)
    foreach(source IN LISTS sources)
      if(source IN_LIST listed)
        list(APPEND kept ${source})
      endif()
    endforeach()
    set(sources ${kept})
  endif()
  set(missing)
  foreach(source IN LISTS sources)
    file(READ ${source} head LIMIT 300)
    # A script's first line names its interpreter.
    if(NOT head MATCHES "^(#![^\n]*\n)?(/\\*\n \\*|#|//) Copyright \\(C\\) 20[0-9][0-9] The libkelvaro Authors\n( \\*|#|//) SPDX-License-Identifier: Apache-2\\.0\n")
      file(RELATIVE_PATH source ${SOURCE_DIR} ${source})
      list(APPEND missing ${source})
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " missing)
    message(FATAL_ERROR "these files do not open with the copyright line and SPDX-License-Identifier: Apache-2.0:\n  ${missing}")
  endif()
  list(LENGTH sources count)
  message(STATUS "all ${count} source and build files carry the license header")
  return()
endif()

# Android.bp as bpfmt writes it: a module opens with "type {" and closes with
# "}", both at the start of a line; comments run from // to the line's end.
file(READ ${bp} text)
string(REGEX REPLACE "//[^\n]*" "" text "${text}")
string(REPLACE ";" "\\;" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(modules)
set(package_body "")
set(body)
foreach(line IN LISTS lines)
  if(line MATCHES "^([a-z_]+) {$")
    set(type ${CMAKE_MATCH_1})
    set(body "")
  elseif(line STREQUAL "}" AND type STREQUAL "package")
    # The package's defaults for every module of the file; it has no name.
    set(package_body "${body}")
  elseif(line STREQUAL "}")
    if(NOT body MATCHES "\n    name: \"([^\"]+)\"")
      message(FATAL_ERROR "a ${type} module of Android.bp has no name")
    endif()
    set(name ${CMAKE_MATCH_1})
    list(APPEND modules ${name})
    set(type_of_${name} ${type})
    set(body_of_${name} "${body}")
  else()
    string(APPEND body "\n${line}")
  endif()
endforeach()
if(NOT modules)
  message(FATAL_ERROR "no module found in Android.bp")
endif()

# The quoted values of property `prop` in `body`, a list or a single string,
# at any depth.
function(values_of out body prop)
  set(values)
  string(REGEX MATCHALL "[ \n]${prop}: (\\[[^]]*\\]|\"[^\"]*\")" found "${body}")
  foreach(entry IN LISTS found)
    string(REGEX MATCHALL "\"[^\"]*\"" quoted "${entry}")
    foreach(value IN LISTS quoted)
      string(REGEX REPLACE "^\"(.*)\"$" "\\1" value "${value}")
      list(APPEND values "${value}")
    endforeach()
  endforeach()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

# Fails, listing them under `heading`, when the check found problems.
macro(fail_on_problems heading)
  if(problems)
    list(JOIN problems "\n  " problems)
    message(FATAL_ERROR "${heading}:\n  ${problems}")
  endif()
endmacro()

if(CHECK STREQUAL "ModulesListFilesThatExist")
  set(problems)
  foreach(name IN LISTS modules)
    foreach(prop IN ITEMS srcs data corpus version_script license_text)
      values_of(files "${body_of_${name}}" ${prop})
      foreach(file IN LISTS files)
        file(GLOB matched ${SOURCE_DIR}/${file})
        if(NOT matched OR IS_DIRECTORY ${SOURCE_DIR}/${file})
          list(APPEND problems "${name}: ${prop} names ${file}, which is no file")
        endif()
      endforeach()
    endforeach()
    values_of(dirs "${body_of_${name}}" export_include_dirs)
    foreach(dir IN LISTS dirs)
      if(NOT IS_DIRECTORY ${SOURCE_DIR}/${dir})
        list(APPEND problems "${name}: export_include_dirs names ${dir}, which is no directory")
      endif()
    endforeach()
    foreach(prop IN ITEMS defaults data_bins licenses)
      values_of(names "${body_of_${name}}" ${prop})
      foreach(other IN LISTS names)
        if(NOT other IN_LIST modules)
          list(APPEND problems "${name}: ${prop} names ${other}, which Android.bp does not declare")
        endif()
      endforeach()
    endforeach()
  endforeach()
  values_of(names "${package_body}" default_applicable_licenses)
  foreach(other IN LISTS names)
    if(NOT other IN_LIST modules OR NOT type_of_${other} STREQUAL "license")
      list(APPEND problems "package: default_applicable_licenses names ${other}, which is no license of Android.bp")
    endif()
  endforeach()
  fail_on_problems("Android.bp")
  message(STATUS "every file and module that Android.bp's ${modules} name exists")
  return()
endif()

if(CHECK STREQUAL "SourcesMatchCMake")
  # CMake's lists are the ones its build takes, recorded as the configure
  # goes (kelvaro_platform_module) into platform-modules.txt: each part
  # records its own whether it is built or not, so a configure with every
  # part off does, which needs no GoogleTest, no Google Benchmark, and no
  # compile, and takes a second. Reading the CMakeLists.txt instead would
  # mean evaluating their variables and calls by hand.
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}
                          -DKELVARO_BUILD_TESTS=OFF -DKELVARO_BUILD_BENCHMARKS=OFF -DKELVARO_BUILD_EXAMPLES=OFF
                          -DKELVARO_BUILD_FUZZERS=OFF -DKELVARO_INSTALL=OFF
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the configure that records CMake's sources failed:\n${out}")
  endif()
  file(READ ${WORK_DIR}/platform-modules.txt cmake_modules)
  set(problems)
  set(in_cmake)
  foreach(entry IN LISTS cmake_modules)
    string(REGEX REPLACE "=.*" "" name "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" cmake_srcs "${entry}")
    string(REPLACE "," ";" cmake_srcs "${cmake_srcs}")
    list(APPEND in_cmake ${name})
    if(NOT name IN_LIST modules)
      list(APPEND problems "${name}: built by CMake, but no module of Android.bp")
      continue()
    endif()
    values_of(bp_srcs "${body_of_${name}}" srcs)
    list(SORT bp_srcs)
    if(NOT bp_srcs STREQUAL cmake_srcs)
      set(only_bp ${bp_srcs})
      set(only_cmake ${cmake_srcs})
      foreach(src IN LISTS cmake_srcs)
        list(REMOVE_ITEM only_bp ${src})
      endforeach()
      foreach(src IN LISTS bp_srcs)
        list(REMOVE_ITEM only_cmake ${src})
      endforeach()
      list(JOIN only_bp " " only_bp)
      list(JOIN only_cmake " " only_cmake)
      list(APPEND problems "${name}: only in Android.bp: [${only_bp}], only in CMake: [${only_cmake}]")
    endif()
  endforeach()
  foreach(name IN LISTS modules)
    values_of(bp_srcs "${body_of_${name}}" srcs)
    if(bp_srcs AND NOT name IN_LIST in_cmake)
      list(APPEND problems "${name}: lists srcs in Android.bp, but CMake builds no counterpart")
    endif()
  endforeach()
  fail_on_problems("Android.bp and CMake list different sources")
  message(STATUS "Android.bp and CMake list the same sources for ${in_cmake}")
  return()
endif()

if(CHECK STREQUAL "TestMappingNamesDeclaredTests")
  file(READ ${SOURCE_DIR}/TEST_MAPPING json)
  # CMake's JSON reader forgives trailing commas, block comments and text
  # after the value; the platform's reader takes only // line comments.
  # Inside a list, text after the value is an error to CMake too.
  string(JSON top ERROR_VARIABLE error TYPE "[${json}]" 0)
  if(error)
    message(FATAL_ERROR "TEST_MAPPING is not valid JSON: ${error}")
  elseif(json MATCHES ",[ \t\r\n]*[]}]" OR json MATCHES "/\\*")
    message(FATAL_ERROR "TEST_MAPPING has a trailing comma or a block comment, which the platform refuses")
  elseif(NOT top STREQUAL "OBJECT")
    message(FATAL_ERROR "TEST_MAPPING's top value is of type ${top}, not an object of test groups")
  endif()
  string(JSON groups LENGTH "${json}")
  set(named)
  # foreach(RANGE) counts down when the stop is below the start, so an empty
  # object or list is passed over by hand.
  set(g 0)
  while(g LESS groups)
    string(JSON group MEMBER "${json}" ${g})
    string(JSON count LENGTH "${json}" ${group})
    set(t 0)
    while(t LESS count)
      string(JSON test GET "${json}" ${group} ${t} name)
      if(NOT test IN_LIST modules OR NOT type_of_${test} STREQUAL "cc_test")
        message(FATAL_ERROR "TEST_MAPPING's ${group} names ${test}, which is no cc_test of Android.bp")
      endif()
      string(JSON host ERROR_VARIABLE no_host GET "${json}" ${group} ${t} host)
      if(host AND NOT no_host)
        if(NOT body_of_${test} MATCHES "\n    host_supported: true,")
          message(FATAL_ERROR "TEST_MAPPING's ${group} runs ${test} on the host, which Android.bp does not build for it")
        endif()
        set(test ${test}@host)
      endif()
      list(APPEND named ${group}:${test})
      math(EXPR t "${t} + 1")
    endwhile()
    math(EXPR g "${g} + 1")
  endwhile()
  if(NOT named MATCHES "(^|;)presubmit:")
    message(FATAL_ERROR "TEST_MAPPING puts no test in presubmit")
  endif()
  message(STATUS "TEST_MAPPING: ${named}")
  return()
endif()

message(FATAL_ERROR "unknown CHECK '${CHECK}'")
