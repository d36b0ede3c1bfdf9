# Copyright (C) 2026 The libkelvaro Authors
# SPDX-License-Identifier: Apache-2.0

# What belongs to the built library, one CHECK at a time:
#   exports (the default): LIBRARY defines exactly the four functions of the
#     interface in its dynamic symbol table, names itself SONAME
#     (libkelvaro.so.1 on a Linux host, libkelvaro.so on Android) and takes
#     its log call from liblog.so;
#   load: loading LIBRARY runs none of the library's own code;
#   text: LIBRARY has no text relocation: its code stays read-only and
#     shared between processes, and it loads where the loader refuses one
#     (bionic, for API 23 and later).

# Runs a tool; its output lands in `out`.
function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output ERROR_VARIABLE error RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed:\n${error}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

if(NOT CHECK OR CHECK STREQUAL "exports")
  set(expected _Z10sysfs_readPKcPcj _Z11reread_fileP11reread_data _Z11sysfs_writePKcS0_j _Z21parse_num_from_stringPc)
  run(nm_out ${NM} -D --defined-only --format=posix ${LIBRARY})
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

  run(dyn ${READELF} -d ${LIBRARY})
  if(NOT dyn MATCHES "\\(NEEDED\\)[^\n]*\\[liblog\\.so\\]")
    message(FATAL_ERROR "${LIBRARY} does not depend on liblog.so:\n${dyn}")
  endif()
  string(REPLACE "." "\\." soname_re "${SONAME}")
  if(NOT dyn MATCHES "\\(SONAME\\)[^\n]*\\[${soname_re}\\]")
    message(FATAL_ERROR "${LIBRARY} does not name itself ${SONAME}:\n${dyn}")
  endif()
  message(STATUS "exports: ${defined}; SONAME ${SONAME}")

elseif(CHECK STREQUAL "load")
  # Code runs at load from the constructor arrays, DT_INIT and the resolvers
  # of IRELATIVE relocations (ifuncs).
  #
  # The built library's arrays are not read: they hold the toolchain's
  # entries too, which differ by compiler, linker, arch and version. GCC's
  # crtbeginS.o, which clang links as well against a GNU toolchain, adds
  # frame_dummy on x86_64, armv7, aarch64 and riscv64 alike; a member of
  # libgcc.a linked in for a call the code makes can add its own (aarch64's
  # outline atomics, x86's CPU features); ld.bfd folds .ctors into
  # .init_array, lld does not; DT_INIT is crti.o's _init, and riscv64 has
  # none. The entries are relocated pointers, whose values sit in RELA
  # addends (x86_64, aarch64, riscv64), in the array itself (armv7's REL) or
  # in a packed RELR table, and only the symbol table, which a stripped
  # library lacks, names them.
  #
  # What the library's own sources make run at load is in the objects
  # compiled from them (OBJECTS), whichever the linker: a static object
  # with a constructor, or a function marked constructor, becomes an entry
  # of a section of type INIT_ARRAY (or PREINIT_ARRAY) with GCC and clang on
  # each of these arches, or of .ctors with an older toolchain; code for
  # DT_INIT is a fragment of .init. Each object's sections of these kinds
  # are measured against REFERENCE, an object compiled with the same
  # compiler and flags from a source with nothing to construct: what
  # instrumentation adds to every object (a sanitizer's or coverage's module
  # constructor) is in both, and an object of the library may hold no more.
  # The resolvers are read from the built library: it has no IRELATIVE
  # relocation.
  function(init_bytes object out)
    set(${out} -1 PARENT_SCOPE)
    set(bytes 0)
    set(found)
    set(code OFF)
    # clang's LTO objects are bitcode; GCC's slim ones are ELF with no code.
    file(READ ${object} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      run(sections ${READELF} -S -W ${object})
      # "[Nr] Name Type Address Off Size ES Flg ...", from readelf and llvm-readelf.
      string(REGEX MATCHALL "[^\n]+" lines "${sections}")
      foreach(line IN LISTS lines)
        if(NOT line MATCHES "\\] ([^ ]+) +([A-Z][A-Z_0-9]*) +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+) +[0-9a-f]+ +([A-Za-z]*) ")
          continue()
        endif()
        set(name ${CMAKE_MATCH_1})
        set(type ${CMAKE_MATCH_2})
        set(size ${CMAKE_MATCH_3})
        if(CMAKE_MATCH_4 MATCHES "X" AND NOT size MATCHES "^0+$")
          set(code ON)
        endif()
        if(type MATCHES "^(PRE)?INIT_ARRAY$" OR name MATCHES "^\\.ctors" OR name STREQUAL ".init")
          math(EXPR bytes "${bytes} + 0x${size}")
          list(APPEND found "${name} (${type}, 0x${size} bytes)")
        endif()
      endforeach()
    endif()
    if(NOT code)
      message("Skipped: ${object} holds no machine code (link-time optimisation): its constructors cannot be read")
      return()
    endif()
    list(JOIN found ", " found)
    set(${out} ${bytes} PARENT_SCOPE)
    set(${out}_found "${found}" PARENT_SCOPE)
  endfunction()

  init_bytes(${REFERENCE} allowed)
  if(allowed LESS 0)
    return()
  endif()
  string(REPLACE "|" ";" objects "${OBJECTS}")
  set(faults)
  foreach(object IN LISTS objects)
    init_bytes(${object} bytes)
    if(bytes LESS 0)
      return()
    elseif(bytes GREATER allowed)
      get_filename_component(name ${object} NAME)
      list(APPEND faults "  ${name}: ${bytes_found}")
    endif()
  endforeach()
  if(faults)
    list(JOIN faults "\n" faults)
    if(allowed_found)
      set(allowed_found ": ${allowed_found}")
    endif()
    message(FATAL_ERROR "code of the library would run at load, from:\n${faults}\n"
                        "where an object with nothing to construct holds ${allowed} bytes${allowed_found}")
  endif()

  run(relocations ${READELF} -r -W ${LIBRARY})
  string(REGEX MATCHALL "[^\n]*IRELATIVE[^\n]*" resolved "${relocations}")
  if(resolved)
    list(JOIN resolved "\n" resolved)
    message(FATAL_ERROR "${LIBRARY} runs resolvers of its own at load (IRELATIVE):\n${resolved}")
  endif()
  list(LENGTH objects n)
  message(STATUS "no constructor in the ${n} objects of the library beyond an empty object's ${allowed} bytes; no IRELATIVE relocation")

elseif(CHECK STREQUAL "text")
  run(dyn ${READELF} -d ${LIBRARY})
  if(dyn MATCHES "TEXTREL")
    message(FATAL_ERROR "${LIBRARY} has text relocations:\n${dyn}")
  endif()
  message(STATUS "no TEXTREL, no DF_TEXTREL")

else()
  message(FATAL_ERROR "no check ${CHECK}")
endif()
