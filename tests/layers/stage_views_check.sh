#!/usr/bin/env bash
# The database client, the row store and the classic engine's stage folders compile against views
# of the source tree that hold only the folders below them and their own (zdb_stage_view in
# CMakeLists.txt): with a stage's view, a header of the stage compiles, and a header of the stage
# above it (or of the SQL engine above the classic engine) is not found.
# Usage: stage_views_check.sh <C++ compiler> <source folder> <build folder>
set -euo pipefail
compiler=$1
source=$2
build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# <stage target> <header> <ok: compiles | refused: not found>
while read -r stage header expected; do
    printf '#include "%s"\n' "$header" >"$work/probe.cpp"
    set +e
    "$compiler" -std=c++20 -fsyntax-only -I"$source/include" -I"$build/generated" \
        -I"$build/stage_views/$stage" "$work/probe.cpp" >"$work/out" 2>&1
    status=$?
    set -e
    if [ "$expected" = ok ] && [ "$status" -ne 0 ]; then
        echo "FAILED: $stage does not compile $header:"
        cat "$work/out"
        failures=$((failures + 1))
    elif [ "$expected" = refused ] &&
        { [ "$status" -eq 0 ] || ! grep -qF "$header: No such file" "$work/out"; }; then
        echo "FAILED: $stage reaches $header (exit status $status):"
        cat "$work/out"
        failures=$((failures + 1))
    fi
done <<'CASES'
zdb_dbclient dbclient/c_update_stores.h ok
zdb_dbclient rowstore/qp_rds.h refused
zdb_rowstore rowstore/qp_rds.h ok
zdb_rowstore classic/model/qc_eval_record.h refused
zdb_classic_model classic/model/qc_eval_record.h ok
zdb_classic_model classic/run/qp_eval.h refused
zdb_classic_run classic/run/qp_view_columns.h ok
zdb_classic_run classic/plan/qc_plan.h refused
zdb_classic_plan classic/plan/qc_plan_views.h ok
zdb_classic_plan classic/syntax/qc_parse.h refused
zdb_classic_syntax classic/syntax/qc_grammar_actions.h ok
zdb_classic_syntax classic/qc_stmt.h refused
zdb_classic classic/qc_stmt.h ok
zdb_classic db/lib/sql/Legacy/SQLClassicHandle.h refused
CASES
[ "$failures" -eq 0 ] || exit 1
echo "stage views: every stage compiles its own headers and none reaches a stage above it"
