#!/usr/bin/env bash
# Every folder of the library compiles against a view of the source tree that holds only the
# folders below it and its own (zdb_stage_view in CMakeLists.txt), and the programs of servers/
# against a view of the library's folders and their own: with a folder's view, a header of it
# compiles, and a header of a folder above it (or of the tests) is not found.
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
zdb_platform platform/al_log.h ok
zdb_platform text/tss_string.h refused
zdb_platform dbclient/c_client.h refused
zdb_kobj platform/al_kobj.h ok
zdb_kobj text/tss_string.h refused
zdb_text text/tss_string.h ok
zdb_text dbclient/c_client.h refused
zdb_text classic/qc_stmt.h refused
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
zdb_sql db/lib/sql/Legacy/SQLClassicHandle.h ok
zdb_sql servers/driver/driver_core.h refused
zdb_sql tests/support/dd_fixture.h refused
zdb_servers_headers servers/driver/driver_core.h ok
zdb_servers_headers tests/support/dd_fixture.h refused
CASES
[ "$failures" -eq 0 ] || exit 1
echo "stage views: every folder compiles its own headers and none reaches a folder above it"
