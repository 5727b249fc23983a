#!/usr/bin/env bash
# Builds the benchmarks and prints, for a warm heap and then a cold one, the median over several
# processes of each workload's ratio of the library's time to the floor's and the peers'; then the
# allocation counts and callgrind's instruction counts of the library against the floor.
# Usage: bench/run.sh [BUILD_DIR] [N_FOR_CALLGRIND]; BENCH_PROCESSES (default 3) processes, each
# pinned to one core when BENCH_CPU names it; extra Google Benchmark arguments in BENCH_ARGS, for
# example BENCH_ARGS="--benchmark_filter=floor".
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/out/bench}
n=${2:-100000}
processes=${BENCH_PROCESSES:-3}
read -r -a bench_args <<<"${BENCH_ARGS:-}"
pin=()
[ -n "${BENCH_CPU:-}" ] && pin=(taskset -c "$BENCH_CPU")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/log"
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL: $*"; return 1; }; }
quiet cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXD_BUILD_BENCHMARKS=ON \
    -DBUILD_TESTING=OFF -DOXD_BUILD_EXAMPLES=OFF
quiet cmake --build "$build" --target oxd_list_bench
bench="$build/bench/oxd_list_bench"

for p in $(seq "$processes"); do
    "${pin[@]}" "$bench" --rows --benchmark_format=csv "${bench_args[@]}" 2>/dev/null | { grep '^ROW ' || true; } >"$work/rows.$p"
done
# The median, over the processes, of each row's figures.
cat "$work"/rows.* | awk -v processes="$processes" '
    function median(list,    n, a, i, j, t) {
        n = split(list, a, " ")
        for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return a[int((n + 1) / 2)]
    }
    {
        key = $2 " " $3 " " $4 " " $5
        if (!(key in seen)) { seen[key] = 1; order[++rows] = key }
        for (f = 6; f <= 11; f++) value[key, f] = value[key, f] " " $f
    }
    END {
        for (h = 1; h <= 2; h++) {
            heap = h == 1 ? "warm" : "cold"
            printf "\nRatios of the library'"'"'s time to each container'"'"'s, %s heap: median over %d processes of each process'"'"'s\nmedian of alternated rounds (< 1 is faster)\n", heap, processes
            printf "  %-8s %-15s %9s %11s %9s %11s %9s %9s %11s\n", "records", "workload", "N", "lib ns/el", "floor", "unique_ptr", "ptr_list", "GQueue", "floor ns/el"
            for (r = 1; r <= rows; r++) {
                split(order[r], k, " ")
                if (k[1] != heap) continue
                name = k[3]; gsub("_", " ", name)
                printf "  %-8s %-15s %9d %11.2f %9.3f %11.3f %9.3f %9.3f %11.2f\n", k[2], name, k[4],
                    median(value[order[r], 6]), median(value[order[r], 7]), median(value[order[r], 8]),
                    median(value[order[r], 9]), median(value[order[r], 10]), median(value[order[r], 11])
            }
        }
    }'
"${pin[@]}" "$bench" --benchmark_filter=none_at_all 2>/dev/null | sed -n '/^Allocations counted/,$p'

instructions() {  # instructions MODE WHO RECORDS
    local out="$work/callgrind.out"
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" "$bench" "$1" "$2" "$3" "$n" >/dev/null 2>&1
    awk '/^totals:/ { print $2; exit }' "$out"
}
echo
echo "Instructions counted by callgrind over $n elements, library against the floor"
printf "  %-40s %14s %14s %8s\n" "" "library" "floor" "ratio"
for records in ids strings; do
    cycle_lib=$(instructions --cycle library "$records")
    cycle_floor=$(instructions --cycle floor "$records")
    walk_lib=$(instructions --walk library "$records")
    walk_floor=$(instructions --walk floor "$records")
    awk -v r="$records" -v cl="$cycle_lib" -v cf="$cycle_floor" -v wl="$walk_lib" -v wf="$walk_floor" -v n="$n" 'BEGIN {
        printf "  %-40s %14d %14d %8.3f\n", r ": fill-walk-destroy cycle", cl, cf, cl / cf
        printf "  %-40s %14.1f %14.1f %8.3f\n", r ": instructions per element of the cycle", cl / n, cf / n, cl / cf
        printf "  %-40s %14.1f %14.1f %8.3f\n", r ": instructions per walked element", wl / n, wf / n, wl / wf
    }'
done
