#!/usr/bin/env bash
# Runs the README's section "Write your own program" as a reader would: its C block saved as
# myprog.c, its shell blocks one after another (set -e) in a fresh folder where `build` is the
# build tree, with PREFIX and ROOT in temporary folders. Every command must succeed, and the
# program must report its row each time it runs.
# Usage: readme_check.sh <build dir> <README.md>
set -euo pipefail
build=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The section's fenced blocks: ```c into myprog.c, ```sh into the script, in their order.
awk -v c="$work/myprog.c" -v sh="$work/steps.sh" '
    /^## / { inside = ($0 == "## Write your own program") ; next }
    !inside { next }
    /^```c$/ { out = c; next }
    /^```sh$/ { out = sh; next }
    /^```$/ { if (out == sh) print "" >> sh; out = ""; next }
    out != "" { print >> out }
' "$readme"
test -s "$work/myprog.c" || { echo "no C block in the section"; exit 1; }
test -s "$work/steps.sh" || { echo "no shell block in the section"; exit 1; }

ln -s "$(cd "$build" && pwd)" "$work/build"
cd "$work"
# The suite runs on a finished build: its `cmake --build` is left out here, since building while
# other tests run could relink the libraries they are loading.
{
    echo 'cmake() { if [ "${1:-}" = --build ]; then echo "(cmake $*: the build is done)"; return 0; fi'
    echo '          command cmake "$@"; }'
    cat steps.sh
} >steps.run
mv steps.run steps.sh
export PREFIX=$work/prefix ROOT=$work/root
out=$(bash -e -u -o pipefail steps.sh 2>&1) || { echo "$out"; echo "a README command failed"; exit 1; }
echo "$out"
runs=$(grep -c '^MINE02 has qty 20$' <<<"$out" || true)
test "$runs" -eq 2 || { echo "the program ran $runs times of 2"; exit 1; }
echo "readme check passed"
