# The list of exported symbols (tools/libzdb.exports): one name a line; '#' starts a comment; the
# line "[peer]" opens the section of entry points that our own modules take from their host.

# Reads the names of an exports file into the variable `out` (a list), the section line left out.
function(zdb_read_exports file out)
  file(STRINGS ${file} lines)
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line STREQUAL "[peer]")
      continue()
    endif()
    list(APPEND names ${line})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Writes a linker version script that keeps the listed names global and makes every other symbol
# local. Re-run by CMake whenever the list changes.
function(zdb_write_version_script exports script)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exports})
  zdb_read_exports(${exports} names)
  set(text "{\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND text "    ${name};\n")
  endforeach()
  string(APPEND text "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT ${script} CONTENT "${text}" @ONLY)
endfunction()
