#!/usr/bin/env bash
# Configures and builds the library, its programs, tests and benchmarks, or only the targets named
# in ZDB_TARGETS (space-separated). Configures only when the build folder has no configuration yet
# or the extra cmake arguments differ from the ones it was configured with; an unchanged checkout
# rebuilds nothing. The build's progress goes to standard error.
# Usage: [ZDB_TARGETS="t1 t2"] tools/build.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/tools/setup_deps.sh"
build=${1:-$here/build}
shift || true
# The compiler cache takes paths below the checkout as relative ones and leaves the build folder
# out of its key, so that build folders of one checkout share what they compile alike (the test
# code of the plain and the sanitized build).
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
if [ -z "${CCACHE_HASHDIR:-}" ]; then export CCACHE_NOHASHDIR=1; fi
# The test code is compiled with a precompiled header (tests/CMakeLists.txt): the cache takes it
# when it may ignore the header's definitions and time macros and the header's own fresh time
# stamps (it hashes the header's content instead).
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime
args_file=$build/.zdb_configure_args
args=$(printf '%s\n' "$@")
if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$build/build.ninja" ] ||
   [ "$(cat "$args_file" 2>/dev/null)" != "$args" ]; then
    echo "build: configuring $build" >&2
    cmake -S "$here" -B "$build" -G Ninja "$@" >/dev/null
    printf '%s' "$args" >"$args_file"
fi
targets=()
for t in ${ZDB_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}" >&2
