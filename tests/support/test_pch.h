// The precompiled header of the test code: GoogleTest, the standard headers most test files
// include and the test support that most of them take. Every test program, every test file
// compiled on its own and the test support are compiled with it (tests/CMakeLists.txt), so that
// these headers are parsed once per build rather than once per unit. Test files still include
// what they use: this header only saves the time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/khu_root.h"
