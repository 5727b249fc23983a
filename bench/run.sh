#!/usr/bin/env bash
# Builds the benchmarks and prints the ratio table, the allocation counts and callgrind's
# instruction counts of the library against the floor.
# Usage: bench/run.sh [BUILD_DIR] [N_FOR_CALLGRIND]; extra Google Benchmark arguments in BENCH_ARGS,
# for example BENCH_ARGS="--benchmark_filter=fill --benchmark_repetitions=3".
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/out/bench}
n=${2:-100000}
read -r -a bench_args <<<"${BENCH_ARGS:-}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL: $*"; return 1; }; }
quiet cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXD_BUILD_BENCHMARKS=ON \
    -DBUILD_TESTING=OFF -DOXD_BUILD_EXAMPLES=OFF
quiet cmake --build "$build" --target oxd_list_bench
bench="$build/bench/oxd_list_bench"
"$bench" --benchmark_format=console "${bench_args[@]}"

instructions() {  # instructions MODE WHO
    local out
    out=$(mktemp)
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" "$bench" "$1" "$2" "$n" >/dev/null 2>&1
    awk '/^totals:/ { print $2; exit }' "$out"
    rm -f "$out"
}
echo
echo "Instructions counted by callgrind, property-identifier list of $n elements"
cycle_lib=$(instructions --cycle library)
cycle_floor=$(instructions --cycle floor)
walk_lib=$(instructions --walk library)
walk_floor=$(instructions --walk floor)
awk -v cl="$cycle_lib" -v cf="$cycle_floor" -v wl="$walk_lib" -v wf="$walk_floor" -v n="$n" 'BEGIN {
    printf "  %-28s %14s %14s %8s\n", "", "library", "floor", "ratio"
    printf "  %-28s %14d %14d %8.3f\n", "fill-walk-destroy cycle", cl, cf, cl / cf
    printf "  %-28s %14.1f %14.1f %8.3f\n", "instructions per walked element", wl / n, wf / n, wl / wf
}'
