#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds two programs against the installed tree,
# one with pkg-config and one with find_package(zdb); each must run and load the installed
# libzdb.so.1.
# Usage: install_check.sh <build dir> <source dir of the consumer program>
set -euo pipefail
build=$1
consumer=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name zdb.pc -print -quit)")
libdir=$(dirname "$pcdir")
test -e "$libdir/libzdb.so.1" || { echo "no libzdb.so.1 in $libdir"; exit 1; }
test -e "$prefix/include/zdb/zdb_api.h" || { echo "no public headers under include/zdb"; exit 1; }
test -x "$prefix/libexec/zdb/zdb_driver" || { echo "no driver under libexec/zdb"; exit 1; }

loads_installed() {
    local loaded
    loaded=$(ldd "$1")
    [[ $loaded == *"libzdb.so.1 => $libdir/libzdb.so.1 "* ]] ||
        { echo "$1 does not load $libdir/libzdb.so.1:"; echo "$loaded"; exit 1; }
}

# pkg-config
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs zdb)
cc "$consumer/consumer.c" $flags -Wl,-rpath,"$libdir" -o "$work/with_pkgconfig"
"$work/with_pkgconfig"
loads_installed "$work/with_pkgconfig"

# find_package
cmake -S "$consumer" -B "$work/cmake_build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake_build" >/dev/null
"$work/cmake_build/consumer"
loads_installed "$work/cmake_build/consumer"
echo "install check passed"
