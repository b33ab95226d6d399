// Where the running test program finds the build's other products, and how it was built. The test
// code is compiled the same way in every build (the plain and the sanitized one share its objects),
// so what differs between builds is looked up at run time.
#pragma once

#include <string>

namespace zdbtest {

// The build folder that holds the running test program: the nearest folder above the program's
// own that holds CMakeCache.txt, without a trailing '/'. Throws std::runtime_error when there is
// none (a program copied out of its build).
const std::string &binary_dir();

// The path of a product of this build that tests load, copy or read, by its name in
// <build>/tests/products.txt (lines "name path", written by tests/CMakeLists.txt): e.g.
// "driver_library", "public_library", "internal_library", "event_messages", "version_fixture",
// "combo_fixtures" (a folder). Throws std::runtime_error when the list cannot be read or lacks the
// name.
const std::string &product(const std::string &name);

// Whether the process runs under AddressSanitizer (the sanitized build links its run-time into
// every test program; the library and the programs it starts are compiled with the sanitizers).
bool sanitized();

}  // namespace zdbtest
