// For tests that run a whole program of the library's callers in a child process: a step that
// does not give what it should ends the child with a line on standard output, which the parent
// shows with its failure.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "zdb_errno.h"

#define REQUIRE(condition)                                                                       \
    do {                                                                                         \
        if (!(condition)) {                                                                      \
            std::printf("line %d: %s failed (zdb_errno %d)\n", __LINE__, #condition, zdb_errno); \
            std::fflush(stdout);                                                                 \
            std::_Exit(1);                                                                       \
        }                                                                                        \
    } while (0)
