#!/usr/bin/env bash
# Builds what an installation holds (the target `installable`: the library libzdb.so, our
# database driver and the other programs and modules the library starts or loads; no test or
# benchmark), so that `cmake --install` may follow; builds the demo program against the library's
# public headers with pkg-config, the way a program of one's own is built, and runs it in an
# installation root under the build folder: a user, the development tools release, the dictionary
# of one table (tcdem001: a code and a quantity, keyed by the code), our database driver under the
# logical server name "informix1" with a fresh database, and a table definition that puts every
# table on it. An unchanged checkout rebuilds nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
if [ ! -f "$build/servers/driver/zdb_driver" ]; then
    echo "demo: building the library, our database driver and the other installed programs into" \
         "$build; the first build takes about 11 minutes on 2 cores (less with more), later runs" \
         "only rebuild what changed" >&2
fi
ZDB_TARGETS="installable" bash "$here/tools/build.sh" "$build"
demo=$build/demo/zdb_demo
source=$here/tools/demo/zdb_demo.c
if [ ! -x "$demo" ] || [ "$source" -nt "$demo" ] || [ "$build/libzdb.so" -nt "$demo" ]; then
    mkdir -p "$build/demo"
    # shellcheck disable=SC2046
    cc -std=c11 -Wall -Wextra "$source" \
        $(PKG_CONFIG_PATH=$build/pkgconfig pkg-config --cflags --libs zdb) -o "$demo"
fi
root=$build/demo-khu
mkdir -p "$root/log" "$root/tmp" "$root/lib/user/u" "$root/lib/defaults" "$root/dt/7.6/odtrel"
printf 'usertype: S\npacc: tools\n' >"$root/lib/user/u/udemo"
printf 'ISO-8859-1: ISO88591, C\n' >"$root/lib/tss_locale6.2"
printf 'odtrel:${KHU}/none:${KHU}/dt/7.6\n*:${KHU}/dict\n' >"$root/lib/fd6.2.tools"
mkdir -p "$root/dict/dtc.pd" "$root/dict/dtcdem"
printf 'D\n:NAME tccode\n:TYPE s\n:CLEN 6\nD\n:NAME tcqty\n:TYPE l\n' >"$root/dict/dtc.pd/dtc.pd"
printf '%s\n' ':HVER 62' ':RHDU DEMO-U' ':RHDD DEMO-D' 'D' ':DESC table tcdem001' \
  'F' ':NAME tcdem001.code' ':DOMA tccode' 'F' ':NAME tcdem001.qty' ':DOMA tcqty' \
  'I' ':INUM 1' ':ACTV 1' ':DUPL 0' ':KEYF tcdem001.code' >"$root/dict/dtcdem/dtcdem001"
rm -rf "$root/db"
: >"$root/dt/7.6/odtrel/orelease"
printf 'informix1 p %s\n' "$build/servers/driver/zdb_driver" >"$root/lib/ipc_info"
printf '*:*:informix1\n' >"$root/lib/tabledef6.2"
printf 'driver_request_log: %s\n' "$root/log/requests" >"$root/lib/defaults/informix1"
rm -f "$root/log/requests"
KHU=$root KHU_TMP=$root/tmp KHU_USER=demo KHU_REGISTRY=$root/registry "$demo" "$@"
