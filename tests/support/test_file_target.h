// Nothing to compile: the source that every test file's own target (an object library that
// carries the file's settings into its test program, see tests/CMakeLists.txt) names, so that the
// target is valid when the file itself is compiled in its program's units.
#pragma once
