#!/usr/bin/env bash
# Runs every unit-test program of a build, and the fuzz corpus replay, under valgrind memcheck:
# zero errors and zero leaks. The test programs replace the global allocation functions; valgrind
# is told to leave them in place (nouserintercepts), or the allocation-failure sweeps would find no
# failure point and fail.
# Usage: run_valgrind.sh BUILD_DIR
set -euo pipefail
build=$1
src=$(cd "$(dirname "$0")/.." && pwd)
memcheck=(valgrind -q --soname-synonyms=somalloc=nouserintercepts --error-exitcode=99 --leak-check=full
    --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible)
failed=0
run() {  # run NAME LOG COMMAND...
    local name=$1 log=$2
    shift 2
    if "${memcheck[@]}" "$@" >"$log" 2>&1; then
        echo "valgrind: $name clean"
    else
        cat "$log"
        echo "valgrind: $name FAILED"
        failed=1
    fi
}
for program in "$build"/tests/oxd_*_tests; do
    run "$(basename "$program")" "$program.valgrind.log" "$program" --gtest_brief=1
done
run "fuzz corpus replay" "$build/fuzz_replay.valgrind.log" "$build/fuzz/oxd_list_fuzz_replay" \
    "$src"/fuzz/corpus/*
exit "$failed"
