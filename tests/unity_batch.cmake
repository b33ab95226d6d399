# Writes one compilation unit that holds several test files of one test program, so that the
# headers they share (GoogleTest above all) are compiled once for the lot. The headers that the
# files include come first; then each file follows inside a namespace of its own, so that what a
# file declares for itself (anonymous namespaces, static functions, helper types and the test
# classes) cannot clash with another file's; a macro a file defines starts undefined for it and is
# restored after it to what it was before. A file whose includes are not all at its top level (a
# macro defined or a condition tested before one of them) cannot be split this way:
# tests/CMakeLists.txt compiles such a file on its own.
# Usage: cmake -DLIST=<file naming one source per line> -DOUT=<unit to write> -P unity_batch.cmake
# Runs at build time, so that a file's new includes are taken up without configuring again.
file(STRINGS "${LIST}" sources)
# A file's test classes derive from its fixtures in an anonymous namespace; that is sound here,
# as it is in the file compiled alone, where the compiler does not warn of it.
set(head "// Generated from ${LIST}: do not edit.\n#pragma GCC diagnostic ignored \"-Wsubobject-linkage\"\n")
set(seen "")
set(body "")
foreach(src IN LISTS sources)
  get_filename_component(dir "${src}" DIRECTORY)
  get_filename_component(stem "${src}" NAME_WE)
  file(STRINGS "${src}" lines REGEX "^[ \t]*#[ \t]*(include|define)[ \t]")
  set(pushes "")
  set(pops "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      # A name relative to the file's own folder is written out in full.
      set(name "${CMAKE_MATCH_1}")
      if(EXISTS "${dir}/${name}")
        set(name "${dir}/${name}")
      endif()
      set(inc "#include \"${name}\"")
    elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*(<[^>]+>)")
      set(inc "#include ${CMAKE_MATCH_1}")
    elseif(line MATCHES "^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
      string(APPEND pushes "#pragma push_macro(\"${CMAKE_MATCH_1}\")\n#undef ${CMAKE_MATCH_1}\n")
      string(APPEND pops "#pragma pop_macro(\"${CMAKE_MATCH_1}\")\n")
      continue()
    else()
      continue()
    endif()
    list(FIND seen "${inc}" at)
    if(at EQUAL -1)
      list(APPEND seen "${inc}")
      string(APPEND head "${inc}\n")
    endif()
  endforeach()
  string(APPEND body "\n${pushes}namespace zdb_test_file_${stem} {\n#include \"${src}\"\n}\n${pops}")
endforeach()
set(text "${head}${body}")
# Written only when it changes, so that an unchanged unit is not compiled again.
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")
