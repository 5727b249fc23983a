#!/usr/bin/env bash
# Builds the library and the whole unit suite as i386 (32-bit addresses) and runs it. GoogleTest is
# built for i386 from the sources Debian's googletest package ships (GTEST_SOURCE_DIR, by default
# /usr/src/googletest), since its own package has no 32-bit CMake config.
# Usage: run_i386.sh [SOURCE_DIR] [WORK_DIR]
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=${2:-$src/out/i386}
gtest_src=${GTEST_SOURCE_DIR:-/usr/src/googletest}
mkdir -p "$work"
log="$work/step.log"
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL: $*"; return 1; }; }

if [ ! -f "$work/gtest/lib/cmake/GTest/GTestConfig.cmake" ] &&
    [ ! -f "$work/gtest/lib32/cmake/GTest/GTestConfig.cmake" ]; then
    quiet cmake -S "$gtest_src" -B "$work/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_C_FLAGS=-m32 -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$work/gtest"
    quiet cmake --build "$work/gtest-build"
    quiet cmake --install "$work/gtest-build"
fi
quiet cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-m32 \
    -DCMAKE_PREFIX_PATH="$work/gtest" -DOXD_WARNINGS_AS_ERRORS=ON -DOXD_BUILD_EXAMPLES=OFF
quiet cmake --build "$work/build"
readelf -h "$work/build/liboxmDevCommon.so" | grep -q "ELF32" || { echo "FAIL: not an i386 build"; exit 1; }
# The whole log only when something failed: a passing run prints its summary.
if ! ctest --test-dir "$work/build" -L unit --output-on-failure -j "$(nproc)" >"$log" 2>&1; then
    cat "$log"
    exit 1
fi
grep -E 'tests passed|tests failed' "$log"
