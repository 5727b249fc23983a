#!/usr/bin/env bash
# Runs every unit-test program of a build under valgrind memcheck: zero errors and zero leaks.
# The test programs replace the global allocation functions; valgrind is told to leave them in place
# (nouserintercepts), or the allocation-failure sweeps would find no failure point and fail.
# Usage: run_valgrind.sh BUILD_DIR
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")/.." && pwd)
failed=0
for program in "$build"/tests/oxd_*_tests; do
    if valgrind -q --soname-synonyms=somalloc=nouserintercepts --error-exitcode=99 --leak-check=full \
        --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible \
        "$program" --gtest_brief=1 >"$program.valgrind.log" 2>&1; then
        echo "valgrind: $(basename "$program") clean"
    else
        tail -n 40 "$program.valgrind.log"
        echo "valgrind: $(basename "$program") FAILED"
        failed=1
    fi
done
if valgrind -q --soname-synonyms=somalloc=nouserintercepts --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect,possible "$build/fuzz/oxd_list_fuzz_replay" "$src"/fuzz/corpus/* \
    >"$build/fuzz_replay.valgrind.log" 2>&1; then
    echo "valgrind: fuzz corpus replay clean"
else
    tail -n 40 "$build/fuzz_replay.valgrind.log"
    echo "valgrind: fuzz corpus replay FAILED"
    failed=1
fi
exit "$failed"
