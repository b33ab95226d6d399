#!/usr/bin/env bash
# Runs the README's sections "Write your own program" and "SQL through `zdb_sql.h`" as a reader
# would: the C block of the first saved as myprog.c and that of the second as sqlprog.c, the shell
# blocks of both one after another (set -e) in a fresh folder where `build` is the build tree,
# with PREFIX and ROOT in temporary folders. The commands run as written, the build command too:
# on the suite's finished build it finds nothing to do. Every command must succeed, myprog must
# report its row each time it runs, and the output must hold the rows of the SQL section's text
# block.
# Usage: readme_check.sh <build dir> <README.md>
set -euo pipefail
build=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sections' fenced blocks: ```c into the section's program, ```sh into the script, ```text
# (the SQL section's) into the expected output, in their order.
awk -v my="$work/myprog.c" -v sql="$work/sqlprog.c" -v sh="$work/steps.sh" \
    -v expected="$work/expected.txt" '
    /^## / { section = $0 == "## Write your own program" ? 1 : \
                       $0 == "## SQL through `zdb_sql.h`" ? 2 : 0; next }
    !section { next }
    /^```c$/ { out = section == 1 ? my : sql; next }
    /^```sh$/ { out = sh; next }
    /^```text$/ { out = section == 2 ? expected : ""; next }
    /^```/ { if (out == sh) print "" >> sh; out = ""; next }
    out != "" { print >> out }
' "$readme"
for f in myprog.c sqlprog.c steps.sh expected.txt; do
    test -s "$work/$f" || { echo "the README's sections give no $f"; exit 1; }
done

ln -s "$(cd "$build" && pwd)" "$work/build"
cd "$work"
export PREFIX=$work/prefix ROOT=$work/root
out=$(bash -e -u -o pipefail steps.sh 2>&1) || { echo "$out"; echo "a README command failed"; exit 1; }
echo "$out"
runs=$(grep -c '^MINE02 has qty 20$' <<<"$out" || true)
test "$runs" -eq 2 || { echo "the program ran $runs times of 2"; exit 1; }
rows=$(cat expected.txt)
[[ $out == *"$rows"* ]] || { echo "the SQL program did not print:"; echo "$rows"; exit 1; }
echo "readme check passed"
