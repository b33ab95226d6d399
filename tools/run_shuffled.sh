#!/usr/bin/env bash
# Runs every test program of a build whole and with --gtest_shuffle under the seeds given, so
# that the test files of a program are seen to share its process in any order (ctest runs each
# file's tests apart).
# Usage: tools/run_shuffled.sh [build-dir [seed ...]]   (default: build, seeds 1 2 3)
# Each run's output goes to <build-dir>/shuffled/<program>_<run>.log ("whole" or the seed); one
# line per run says how it ended. Exits with a status other than 0 when a run failed. Runs as many
# programs at a time as there are processors.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
build=${1:-build}
shift || true
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 2 3)
tests="$build/tests"
[ -d "$tests" ] || { echo "run_shuffled: no $tests (build first)" >&2; exit 2; }
logs="$build/shuffled"
mkdir -p "$logs"
runs=()
for program in "$tests"/*_tests "$tests"/*_program; do
    [ -x "$program" ] || continue
    for run in whole "${seeds[@]}"; do runs+=("$(basename "$program") $run"); done
done
# One run: "<program> <whole|seed>"; prints its result line and fails when the run failed.
one_run() {
    local program=$1 run=$2 args=() log
    [ "$run" = whole ] || args=(--gtest_shuffle "--gtest_random_seed=$run")
    log="$logs/${program}_$run.log"
    if (cd "$tests" && "./$program" "${args[@]}") >"$log" 2>&1; then
        echo "ok     $program $run"
    else
        echo "FAILED $program $run (see $log)"
        return 1
    fi
}
export -f one_run
export tests logs
# shellcheck disable=SC2016  # expanded by the shell that xargs starts
printf '%s\n' "${runs[@]}" | xargs -P "$(nproc)" -L 1 bash -c 'one_run "$0" "$1"'
