// How many runs a fuzz test makes: `plain` in the plain build, `sanitized` under the sanitizers
// (where every run costs more), or the number in the environment variable `name` when it is set.
#pragma once

#include <cstdlib>

#include "support/build_tree.h"

namespace zdbtest {

inline long fuzz_runs(const char *name, long plain, long sanitized) {
    const char *v = std::getenv(name);
    if (v != nullptr && *v != '\0') return std::strtol(v, nullptr, 10);
    return zdbtest::sanitized() ? sanitized : plain;
}

// A number from the environment variable `name`, or `fallback` when it is not set.
inline long env_number(const char *name, long fallback) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

}  // namespace zdbtest
