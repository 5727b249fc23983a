#!/usr/bin/env bash
# Builds and runs a consumer project against the library one way, named by WAY:
#   find_package      the installed package through find_package, its version against the headers'
#   pkg_config        the installed .pc files from a moved prefix, C++11, version against the headers'
#   add_subdirectory  the source tree added to the consumer's project, which installs nothing of it
#   library_only      the library built and installed with BUILD_TESTING=OFF, without GoogleTest
#   external_base     OXD_BASE_LIBRARY=external against the stand-in installed apart as the suite's
#   debian_packages   the CPack Debian packages: contents, dependencies, SONAME, symbols, and a
#                     consumer built against them unpacked into a scratch root
# Usage: check_consumers.sh WAY BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
way=$1
build=$2
src=$3
cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/log"
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL: $*"; return 1; }; }
fail() { echo "FAIL: $*"; exit 1; }
# Configures, builds and runs the consumer; extra arguments go to its configure step.
consumer() {
    local dir=$1
    shift
    quiet cmake -S "$here/consumer" -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" "$@"
    quiet cmake --build "$dir"
    "$dir/consumer" "$(cat "$dir/package_version.txt")"
}
version=$(sed -n 's/^project(oxmDevCommon VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

case $way in
find_package)
    quiet cmake --install "$build" --prefix "$work/prefix"
    consumer "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix"
    [ -f "$work/prefix/include/oxmDevCommon/oxmDevCommon.h" ] || fail "headers not under include/oxmDevCommon/"
    echo "find_package consumer: built, linked and ran; package version $version"
    ;;
pkg_config)
    quiet cmake --install "$build" --prefix "$work/prefix"
    libdir=$(dirname "$(find "$work/prefix" -name oxmDevCommon.pc)")
    # Moved after installing: the .pc files find the prefix relative to themselves.
    mv "$work/prefix" "$work/moved"
    libdir=${libdir/$work\/prefix/$work/moved}
    export PKG_CONFIG_PATH=$libdir
    pc_version=$(pkg-config --modversion oxmDevCommon)
    [ "$pc_version" = "$version" ] || fail "the .pc says $pc_version, the project $version"
    # shellcheck disable=SC2046
    "$cxx" -std=c++11 "$here/consumer/main.cpp" $(pkg-config --cflags --libs oxmDevCommon) \
        -Wl,-rpath,"$(pkg-config --variable=libdir oxmDevCommon)" -o "$work/pkg_config_consumer"
    "$work/pkg_config_consumer" "$pc_version"
    echo "pkg-config consumer (C++11, moved prefix, rpath from the .pc): built, linked and ran"
    ;;
add_subdirectory)
    consumer "$work/consumer" -DOXD_SOURCE_DIR="$src"
    quiet cmake --install "$work/consumer" --prefix "$work/nothing"
    [ ! -e "$work/nothing" ] || fail "a sub-project with OXD_INSTALL=OFF installed: $(find "$work/nothing" -type f | head -3)"
    echo "add_subdirectory consumer: built, linked and ran; installed nothing"
    ;;
library_only)
    quiet cmake -S "$src" -B "$work/library_only" -DBUILD_TESTING=OFF -DOXD_BUILD_EXAMPLES=OFF \
        -DCMAKE_CXX_COMPILER="$cxx" -DGTest_DIR=/nonexistent
    quiet cmake --build "$work/library_only"
    quiet cmake --install "$work/library_only" --prefix "$work/library_only_prefix"
    [ ! -e "$work/library_only/tests" ] || fail "BUILD_TESTING=OFF still configured the tests"
    echo "library-only build (BUILD_TESTING=OFF, no GoogleTest asked for): built and installed"
    ;;
external_base)
    # The stand-in installed apart, as the suite's own base library would be.
    quiet cmake -S "$src/base" -B "$work/base" -DCMAKE_CXX_COMPILER="$cxx"
    quiet cmake --build "$work/base"
    quiet cmake --install "$work/base" --prefix "$work/suite"
    quiet cmake -S "$src" -B "$work/library" -DOXD_BASE_LIBRARY=external -DBUILD_TESTING=OFF \
        -DOXD_BUILD_EXAMPLES=OFF -DCMAKE_PREFIX_PATH="$work/suite" -DCMAKE_CXX_COMPILER="$cxx"
    quiet cmake --build "$work/library"
    [ -z "$(find "$work/library" -name 'liboxcCommon*')" ] || fail "external mode built the stand-in"
    quiet cmake --install "$work/library" --prefix "$work/prefix"
    [ -z "$(find "$work/prefix" -name 'liboxcCommon*' -o -name 'oxcCommon*')" ] ||
        fail "external mode installed the base library: $(find "$work/prefix" -name '*oxcCommon*')"
    export LD_LIBRARY_PATH="$work/suite/lib"
    consumer "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix;$work/suite"
    echo "external base library: the suite's oxcCommon used, nothing of it built or installed"
    ;;
debian_packages)
    for tool in cpack dpkg-deb dpkg-shlibdeps readelf; do
        command -v "$tool" >/dev/null || { echo "SKIPPED: $tool not found (Debian: dpkg-dev)"; exit 77; }
    done
    quiet cmake -S "$src" -B "$work/deb" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
        -DOXD_BUILD_EXAMPLES=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx"
    quiet cmake --build "$work/deb"
    (cd "$work/deb" && quiet cpack -G DEB)
    arch=$(dpkg --print-architecture)
    runtime="$work/deb/liboxmdevcommon1_${version}_${arch}.deb"
    dev="$work/deb/liboxmdevcommon-dev_${version}_all.deb"
    [ -f "$runtime" ] && [ -f "$dev" ] || fail "packages missing: $(ls "$work/deb"/*.deb 2>/dev/null)"
    dpkg-deb -c "$runtime" >"$work/runtime.list"
    dpkg-deb -c "$dev" >"$work/dev.list"
    grep -q '/liboxmDevCommon\.so\.1 -> ' "$work/runtime.list" || fail "runtime: no liboxmDevCommon.so.1"
    ! grep -q '\.h$\|\.pc$\|cmake' "$work/runtime.list" || fail "runtime holds development files"
    grep -q 'usr/include/oxmDevCommon/oxmDevCommon\.h$' "$work/dev.list" || fail "dev: no headers"
    grep -q 'oxmDevCommonConfig\.cmake$' "$work/dev.list" || fail "dev: no CMake package"
    grep -q 'pkgconfig/oxmDevCommon\.pc$' "$work/dev.list" || fail "dev: no .pc"
    grep -q '/liboxmDevCommon\.so -> ' "$work/dev.list" || fail "dev: no link for the linker"
    depends=$(dpkg-deb -f "$runtime" Depends)
    case $depends in *libstdc++6*) ;; *) fail "runtime depends on '$depends', not computed by dpkg-shlibdeps" ;; esac
    [ "$(dpkg-deb -f "$dev" Depends)" = "liboxmdevcommon1 (= $version)" ] ||
        fail "dev depends on '$(dpkg-deb -f "$dev" Depends)'"
    dpkg-deb -e "$runtime" "$work/control"
    grep -q '^liboxmDevCommon.so.1 liboxmdevcommon1 #MINVER#' "$work/control/symbols" || fail "no symbols file"
    [ "$(grep -c '@Base' "$work/control/symbols")" -eq "$(grep -c . "$src/tests/abi/exports.txt")" ] ||
        fail "the symbols file does not list every exported name"
    root="$work/root"
    dpkg-deb -x "$runtime" "$root"
    dpkg-deb -x "$dev" "$root"
    library=$(find "$root" -name 'liboxmDevCommon.so.1.*')
    readelf -d "$library" | grep -q 'SONAME.*\[liboxmDevCommon\.so\.1\]' || fail "SONAME is not liboxmDevCommon.so.1"
    export LD_LIBRARY_PATH
    LD_LIBRARY_PATH=$(dirname "$library")
    consumer "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr"
    echo "Debian packages: contents, dependencies ($depends), SONAME and symbols checked; consumer ran"
    ;;
*)
    echo "usage: check_consumers.sh WAY BUILD_DIR SOURCE_DIR CXX"
    exit 2
    ;;
esac
