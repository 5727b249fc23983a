#!/usr/bin/env bash
# Builds the library and the whole unit suite as i386 (32-bit addresses) and runs it. GoogleTest is
# built for i386 from the sources Debian's googletest package ships, since its own package has no
# 32-bit CMake config. Usage: run_i386.sh [SOURCE_DIR] [WORK_DIR]
set -euo pipefail
src=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=${2:-$src/build-i386}
gtest_src=/usr/src/googletest
mkdir -p "$work"
quiet() { "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log"; return 1; }; }

if [ ! -f "$work/gtest/lib/cmake/GTest/GTestConfig.cmake" ] &&
    [ ! -f "$work/gtest/lib32/cmake/GTest/GTestConfig.cmake" ]; then
    quiet cmake -S "$gtest_src" -B "$work/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS=-m32 -DCMAKE_C_FLAGS=-m32 -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$work/gtest"
    quiet cmake --build "$work/gtest-build"
    quiet cmake --install "$work/gtest-build"
fi
quiet cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-m32 \
    -DCMAKE_PREFIX_PATH="$work/gtest" -DOXD_WARNINGS_AS_ERRORS=ON
quiet cmake --build "$work/build"
readelf -h "$work/build/liboxmDevCommon.so" | grep -q "ELF32" || { echo "FAIL: not an i386 build"; exit 1; }
ctest --test-dir "$work/build" -L unit --output-on-failure -j "$(nproc)" | tail -n 3
