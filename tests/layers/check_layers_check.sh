#!/usr/bin/env bash
# tools/check_layers.py on small trees of its own: an upward include and the circle it closes
# fail the check with the file and line that make them, a list of known faults lets them pass
# while a new one still fails, a circle between our driver's store and its SQL translation fails,
# the row store and the classic engine's stage folders take their places among the layers, and a
# tree that imports one way passes.
# Usage: check_layers_check.sh <path of check_layers.py>
set -euo pipefail
checker=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAILED: $*"; echo "--- output:"; cat "$root/out"; exit 1; }
run() {  # expected exit status, then the checker's arguments
    local expected=$1
    shift
    set +e
    python3 "$checker" --root "$root" "$@" >"$root/out" 2>&1
    local status=$?
    set -e
    [ "$status" -eq "$expected" ] || fail "exit status $status, expected $expected ($*)"
}
has() { grep -qxF -- "$1" "$root/out" || fail "no line: $1"; }

mkdir -p "$root/include" "$root/platform" "$root/text" "$root/dbclient" "$root/servers/driver"
echo '#include "zdb_api.h"' >"$root/platform/al_log.h"
echo '' >"$root/include/zdb_api.h"
printf '#include "platform/al_log.h"\n' >"$root/text/tss_case.h"
printf '#include "text/tss_case.h"\n#include "platform/al_log.h"\n' >"$root/dbclient/c_logon.cpp"
echo '' >"$root/servers/driver/driver_store.h"
echo '#include "servers/driver/driver_store.h"' >"$root/servers/driver/driver_sql_schema.cpp"
run 0
has "check_layers: no fault"
has "  dbclient -> text: 1 includes"

# The platform including the text layer: an upward include and a circle.
printf '// the log\n#include "text/tss_case.h"\n' >>"$root/platform/al_log.h"
run 1
has "upward include: platform/al_log.h:3 (platform) includes text/tss_case.h (text)"
has "circle between layers: platform <-> text"
has "check_layers: 2 fault(s)"

# Listed as known (without the line number) they pass; a new upward include still fails.
printf '%s\n' "upward include: platform/al_log.h (platform) includes text/tss_case.h (text)" \
    "circle between layers: platform <-> text" "# a comment" >"$root/known"
run 0 --known "$root/known"
has "check_layers: no new fault (2 known)"
echo '#include "dbclient/c_logon.h"' >"$root/text/tss_init.cpp"
echo '' >"$root/dbclient/c_logon.h"
run 1 --known "$root/known"
has "upward include: text/tss_init.cpp:1 (text) includes dbclient/c_logon.h (dbclient)"
has "circle between layers: platform <-> text <-> dbclient"
rm "$root/text/tss_init.cpp"

# The store including its SQL translation closes a circle between the two.
echo '' >"$root/servers/driver/driver_sql_functions.h"
echo '#include "servers/driver/driver_sql_functions.h"' >"$root/servers/driver/driver_store.cpp"
echo '#include "servers/driver/driver_store.h"' >>"$root/servers/driver/driver_sql_functions.h"
run 1 --known "$root/known"
grep -q "^circle between families: driver SQL translation <-> driver store (" "$root/out" ||
    fail "no circle between the driver's families"
rm "$root/servers/driver/driver_store.cpp"

# The row store sits above the client, and the classic engine's stages import one way: the
# run time including the planner is an upward include inside the engine, the compiler including
# the run time is not.
mkdir -p "$root/rowstore" "$root/classic/run" "$root/classic/plan" "$root/classic/syntax"
echo '' >"$root/dbclient/c_update_stores.h"
printf '#include "dbclient/c_update_stores.h"\n' >"$root/rowstore/rds_update_stores.cpp"
echo '#include "classic/run/qp_walk.h"' >"$root/classic/plan/qc_plan.h"
echo '' >"$root/classic/run/qp_walk.h"
printf '#include "classic/run/qp_walk.h"\n#include "classic/plan/qc_plan.h"\n' \
    >"$root/classic/syntax/qc_sem.cpp"
echo '#include "rowstore/qp_rds.h"' >"$root/classic/qc_stmt.cpp"
echo '' >"$root/rowstore/qp_rds.h"
run 0 --known "$root/known"
has "  rowstore -> dbclient: 1 includes"
has "  classic/syntax -> classic/run: 1 includes"
printf '#include "classic/plan/qc_plan.h"\n' >>"$root/classic/run/qp_walk.h"
printf '#include "rowstore/qp_rds.h"\n' >"$root/dbclient/c_update_buffer.cpp"
run 1 --known "$root/known"
has "upward include: classic/run/qp_walk.h:2 (classic/run) includes classic/plan/qc_plan.h (classic/plan)"
has "circle between layers: classic/run <-> classic/plan"
has "upward include: dbclient/c_update_buffer.cpp:1 (dbclient) includes rowstore/qp_rds.h (rowstore)"
has "circle between layers: dbclient <-> rowstore"
rm -r "$root/rowstore" "$root/classic" "$root/dbclient/c_update_buffer.cpp" "$root/dbclient/c_update_stores.h"

# The upward include gone: a known fault no longer found is reported, the check passes.
printf '// the log\n#include "zdb_api.h"\n' >"$root/platform/al_log.h"
run 0 --known "$root/known"
has "no longer found (remove it from the list): circle between layers: platform <-> text"
run 0
has "check_layers: no fault"
echo "check_layers_check: passed"
