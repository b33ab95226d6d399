#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
# Usage: tools/run_tests.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
bash "$here/tools/build.sh" "$build" "$@"
cd "$build"
# Twice as many tests as processors at a time: many of them spend most of their time waiting for
# the drivers and programs they start.
ctest --output-on-failure -j "$(( $(nproc) * 2 ))" --timeout 600
