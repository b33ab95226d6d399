#!/usr/bin/env bash
# Builds the library and runs the demo program in a fresh installation root under the build folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
bash "$here/tools/build.sh" "$build" >/dev/null
root=$build/demo-khu
mkdir -p "$root/log" "$root/tmp" "$root/lib"
KHU=$root KHU_REGISTRY=$root/registry "$build/tools/zdb_demo" "$@"
