# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# Fails unless LIBRARY defines exactly the four functions of the interface in
# its dynamic symbol table, names itself SONAME (libkelvaro.so.1 on a Linux
# host, libkelvaro.so on Android) and takes its log call from liblog.so.
set(expected _Z10sysfs_readPKcPcj _Z11reread_fileP11reread_data _Z11sysfs_writePKcS0_j _Z21parse_num_from_stringPc)

execute_process(COMMAND ${NM} -D --defined-only --format=posix ${LIBRARY}
  OUTPUT_VARIABLE nm_out RESULT_VARIABLE nm_rc)
if(NOT nm_rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${nm_out}")
set(defined)
set(kinds)
foreach(line IN LISTS lines)
  string(REGEX REPLACE " .*" "" name "${line}")
  string(REGEX REPLACE "^[^ ]+ ([A-Za-z]).*" "\\1" kind "${line}")
  list(APPEND defined "${name}")
  if(NOT kind STREQUAL "T")
    list(APPEND kinds "${name} is of kind ${kind}, not a function")
  endif()
endforeach()
list(SORT defined)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "exported symbols differ\n  expected: ${expected}\n  found:    ${defined}")
endif()
if(kinds)
  message(FATAL_ERROR "${kinds}")
endif()

execute_process(COMMAND ${READELF} -d ${LIBRARY} OUTPUT_VARIABLE dyn RESULT_VARIABLE re_rc)
if(NOT re_rc EQUAL 0 OR NOT dyn MATCHES "\\(NEEDED\\)[^\n]*\\[liblog\\.so\\]")
  message(FATAL_ERROR "${LIBRARY} does not depend on liblog.so:\n${dyn}")
endif()
string(REPLACE "." "\\." soname_re "${SONAME}")
if(NOT dyn MATCHES "\\(SONAME\\)[^\n]*\\[${soname_re}\\]")
  message(FATAL_ERROR "${LIBRARY} does not name itself ${SONAME}:\n${dyn}")
endif()
message(STATUS "exports: ${defined}; SONAME ${SONAME}")
