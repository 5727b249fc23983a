#!/usr/bin/env bash
# Builds and runs a consumer project against the library three ways: the installed package through
# find_package, the installed .pc files through pkg-config, and the source tree through
# add_subdirectory. Usage: check_consumers.sh BUILD_DIR SOURCE_DIR CXX
set -eu
build=$1
src=$2
cxx=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
quiet() { "$@" >"$work/log" 2>&1 || { cat "$work/log"; return 1; }; }

quiet cmake --install "$build" --prefix "$prefix"

quiet cmake -S "$here/consumer" -B "$work/find_package" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix"
quiet cmake --build "$work/find_package"
"$work/find_package/consumer"
echo "find_package consumer: built, linked and ran"

libdir=$(dirname "$(find "$prefix" -name oxmDevCommon.pc)")
# Moved after installing: the .pc files find the prefix relative to themselves.
mv "$prefix" "$work/moved"
libdir=${libdir/$prefix/$work/moved}
flags=$(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs oxmDevCommon)
"$cxx" -std=c++11 "$here/consumer/main.cpp" $flags -o "$work/pkg_config_consumer"
LD_LIBRARY_PATH="$(dirname "$libdir")" "$work/pkg_config_consumer"
echo "pkg-config consumer (C++11, moved prefix): built, linked and ran"

quiet cmake -S "$here/consumer" -B "$work/subdirectory" -DCMAKE_CXX_COMPILER="$cxx" -DOXD_SOURCE_DIR="$src"
quiet cmake --build "$work/subdirectory"
"$work/subdirectory/consumer"
echo "add_subdirectory consumer: built, linked and ran"

quiet cmake -S "$src" -B "$work/library_only" -DBUILD_TESTING=OFF -DOXD_BUILD_EXAMPLES=OFF
quiet cmake --build "$work/library_only"
quiet cmake --install "$work/library_only" --prefix "$work/library_only_prefix"
if [ -e "$work/library_only/tests" ]; then
    echo "FAIL: BUILD_TESTING=OFF still configured the tests"
    exit 1
fi
echo "library-only build (BUILD_TESTING=OFF): built and installed"
