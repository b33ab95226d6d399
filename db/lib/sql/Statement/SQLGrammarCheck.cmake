# Checks the bison report of a grammar (the SQL grammar unless GRAMMAR names another): the
# automaton has exactly STATES states and the terminals that no rule uses are exactly UNUSED (a
# list). Conflicts fail bison itself (%expect 0).
# On a mismatch the generated parser and its report are removed so that the next build runs bison
# again, and the build fails.
#
#   cmake -DREPORT=<report> -DPARSER=<generated parser> -DSTATES=<n> -DUNUSED=<a;b;...>
#         [-DGRAMMAR=<name in messages>] -P <this>

file(READ "${REPORT}" report)
if(NOT DEFINED GRAMMAR)
  set(GRAMMAR "SQL grammar")
endif()

function(fail message)
  file(REMOVE "${REPORT}" "${PARSER}")
  message(FATAL_ERROR "${GRAMMAR}: ${message}")
endfunction()

if(report MATCHES "conflicts?:")
  fail("the report lists conflicts")
endif()

string(REGEX MATCHALL "\nState [0-9]+\n" states "${report}")
list(LENGTH states count)
if(NOT count EQUAL STATES)
  fail("${count} states, expected ${STATES}")
endif()

set(unused "")
if(report MATCHES "^Terminals unused in grammar\n\n(([ ]+[^\n]+\n)+)")
  string(REGEX MATCHALL "[^ \n]+" unused "${CMAKE_MATCH_1}")
endif()
list(SORT unused)
set(expected ${UNUSED})
list(SORT expected)
if(NOT unused STREQUAL expected)
  fail("unused terminals are '${unused}', expected '${expected}'")
endif()
