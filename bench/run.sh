#!/usr/bin/env bash
# Builds the benchmarks and prints, first, the library against the inlined floor alone (several
# processes, the minimum, median and maximum over them of each row's ratio); then, for a warm heap
# and a cold one, the median over several processes of each workload's ratio of the library's time
# to the floor's and the peers'; then the allocation counts and callgrind's instruction counts of
# the library against the floor. Missing Debian packages are installed when run as root.
# Usage: bench/run.sh [BUILD_DIR] [N_FOR_CALLGRIND]. Environment:
#   BENCH_CPU        the core (or cores, taskset's list) every measured process is pinned to;
#                    default the highest-numbered core; "none" pins nothing
#   FLOOR_PROCESSES  processes of the first table (default 5); FLOOR_SCALE multiplies its blocks
#   FLOOR_APART      1: also the first table's rows with each side in processes of its own
#   BENCH_PROCESSES  processes of the peers' tables (default 3); 0 leaves them out
#   BENCH_ARGS       extra Google Benchmark arguments, e.g. BENCH_ARGS="--benchmark_filter=floor"
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/out/bench}
n=${2:-100000}
floor_processes=${FLOOR_PROCESSES:-5}
floor_scale=${FLOOR_SCALE:-1}
floor_apart=${FLOOR_APART:-0}
processes=${BENCH_PROCESSES:-3}
read -r -a bench_args <<<"${BENCH_ARGS:-}"

packages=(cmake g++ ninja-build pkg-config libbenchmark-dev libboost-dev libglib2.0-dev valgrind)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "installing: ${missing[*]}" >&2
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        echo "WARNING: missing packages (${missing[*]}); install them (as root: apt-get install ${missing[*]}) or the build below fails" >&2
    fi
fi

cpu=${BENCH_CPU:-$(($(nproc) - 1))}
pin=()
if [ "$cpu" != none ]; then
    if command -v taskset >/dev/null; then
        pin=(taskset -c "$cpu")
    else
        echo "WARNING: taskset not found; the measured processes run unpinned" >&2
        cpu=none
    fi
fi
progress() { echo "[$(date +%T)] $*" >&2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/log"
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL: $*"; return 1; }; }
progress "building in $build"
quiet cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOXD_BUILD_BENCHMARKS=ON \
    -DBUILD_TESTING=OFF -DOXD_BUILD_EXAMPLES=OFF
quiet cmake --build "$build" --target oxd_list_bench oxd_floor_bench oxd_bench_far_calls
bench="$build/bench/oxd_list_bench"
floor_bench="$build/bench/oxd_floor_bench"

# The awk functions the tables share: a list of numbers sorted (in a), its median, and the rows
# of the library against the floor.
awk_helpers='
function sorted(list, a,    n, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n
}
function median(list,    a, n) { n = sorted(list, a); return a[int((n + 1) / 2)] }
# The library-against-floor rows gathered in order[rows], ratio[], lib[] and floor_ns[], keyed by
# "records workload N": the spread of the ratios and the median times.
function floor_rows(    r, k, name, n, a) {
    printf "  %-8s %-15s %9s %8s %8s %8s %11s %11s\n", "records", "workload", "N", "min", "median", "max", "lib ns/el", "floor ns/el"
    for (r = 1; r <= rows; r++) {
        split(order[r], k, " ")
        name = k[2]; gsub("_", " ", name)
        n = sorted(ratio[order[r]], a)
        printf "  %-8s %-15s %9d %8.3f %8.3f %8.3f %11.2f %11.2f\n", k[1], name, k[3], a[1], a[int((n + 1) / 2)], a[n],
            median(lib[order[r]]), median(floor_ns[order[r]])
    }
}
'

# The first table: each process runs the library and the floor alone, alternated pair by pair.
if [ "$floor_processes" -gt 0 ]; then
    for p in $(seq "$floor_processes"); do
        progress "library against the floor: process $p of $floor_processes (pinned to ${cpu})"
        "${pin[@]}" "$floor_bench" --floor-pairs "$floor_scale" | { grep '^FLOOR ' || true; } >"$work/floor.$p"
    done
    echo
    echo "The library against the inlined floor (std::list<T*>, new/delete per record): warm heap, library and"
    echo "floor alternated in one process in blocks of four runs (library, floor, floor, library); each process"
    echo "gives the median of its blocks' ratios, the table the minimum, median and maximum of that over"
    echo "$floor_processes processes (pinned to core ${cpu}; < 1 is faster)"
    cat "$work"/floor.* | awk "$awk_helpers"'
        {
            key = $2 " " $3 " " $4
            if (!(key in seen)) { seen[key] = 1; order[++rows] = key }
            ratio[key] = ratio[key] " " $5; lib[key] = lib[key] " " $6; floor_ns[key] = floor_ns[key] " " $7
        }
        END { floor_rows() }'
fi

# The same rows with each side in processes of its own, the two sides' processes alternated.
if [ "$floor_processes" -gt 0 ] && [ "$floor_apart" = 1 ]; then
    for p in $(seq "$floor_processes"); do
        sides=(library floor)
        [ $((p % 2)) -eq 0 ] && sides=(floor library)
        for side in "${sides[@]}"; do
            progress "library and floor apart: $side, process $p of $floor_processes (pinned to ${cpu})"
            "${pin[@]}" "$floor_bench" --floor-apart "$side" "$floor_scale" | { grep '^APART ' || true; } >"$work/apart.$side.$p"
        done
    done
    echo
    echo "The same, each side alone in a process of its own (a run then follows only runs of its own side):"
    echo "each process gives the median of a row's runs, twice the blocks above; the table the minimum,"
    echo "median and maximum over $floor_processes pairs of processes of the library's median over the floor's"
    for p in $(seq "$floor_processes"); do
        sed "s/^/$p /" "$work/apart.library.$p" "$work/apart.floor.$p"
    done | awk "$awk_helpers"'
        {
            key = $4 " " $5 " " $6
            if (!(key in seen)) { seen[key] = 1; order[++rows] = key }
            if ($3 == "library") { lib_of[key, $1] = $7; lib[key] = lib[key] " " $7 }
            else { floor_of[key, $1] = $7; floor_ns[key] = floor_ns[key] " " $7 }
            if (((key, $1) in lib_of) && ((key, $1) in floor_of)) ratio[key] = ratio[key] " " lib_of[key, $1] / floor_of[key, $1]
        }
        END { floor_rows() }'
fi

if [ "$processes" -gt 0 ]; then
    for p in $(seq "$processes"); do
        progress "peers' tables: process $p of $processes (pinned to ${cpu}; about 25 minutes each on a loaded machine)"
        "${pin[@]}" "$bench" --rows --benchmark_format=csv "${bench_args[@]}" 2>/dev/null | { grep '^ROW ' || true; } >"$work/rows.$p"
    done
    # The median, over the processes, of each row's figures.
    cat "$work"/rows.* | awk -v processes="$processes" "$awk_helpers"'
        {
            key = $2 " " $3 " " $4 " " $5
            if (!(key in seen)) { seen[key] = 1; order[++rows] = key }
            for (f = 6; f <= 11; f++) value[key, f] = value[key, f] " " $f
        }
        END {
            for (h = 1; h <= 2; h++) {
                heap = h == 1 ? "warm" : "cold"
                printf "\nRatios of the library'"'"'s time to each container'"'"'s, %s heap: median over %d processes of each process'"'"'s\nmedian of its rounds (library, peer, peer, library), every container in one process (< 1 is faster)\n", heap, processes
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
fi
"${pin[@]}" "$bench" --benchmark_filter=none_at_all 2>/dev/null | sed -n '/^Allocations counted/,$p'

# A walk in cache taken apart, on the same core.
progress "a walk in cache taken apart"
echo
echo "A walk of N identifiers, ns per element (median of 1001 walks; the calls in the program reach their"
echo "object through a volatile pointer, so the compiler neither inlines nor devirtualizes them)"
echo "  (inlined: the floor's loop; 2 calls: get and next through a table, the position in registers or in"
echo "  an iterator in memory; far: the same iterator calls in a shared object of their own; library: IOxdList)"
printf "  %9s %9s %14s %14s %14s %9s\n" "N" "inlined" "2 calls, regs" "2 calls, iter" "far, iter" "library"
for size in 1000 100000; do
    "${pin[@]}" "$floor_bench" --call-cost "$size" | awk '/^CALLS / { printf "  %9d %9.2f %14.2f %14.2f %14.2f %9.2f\n", $2, $3, $4, $5, $6, $7 }'
done

instructions() {  # instructions MODE WHO RECORDS
    local out="$work/callgrind.out"
    valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$out" "$floor_bench" "$1" "$2" "$3" "$n" >/dev/null 2>&1
    awk '/^totals:/ { print $2; exit }' "$out"
}
progress "instruction counts (callgrind)"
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
echo
echo "Instructions per element of each workload of the first table alone, over $n elements"
printf "  %-8s %-15s %10s %10s %8s\n" "records" "workload" "library" "floor" "ratio"
for records in ids strings; do
    for workload in fill_add_tail fill_add_head walk remove_all destroy_full detach+release; do
        lib=$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/w.out" "$floor_bench" --workload "$workload" library "$records" "$n" >/dev/null 2>&1 && awk '/^totals:/ { print $2; exit }' "$work/w.out")
        flo=$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/w.out" "$floor_bench" --workload "$workload" floor "$records" "$n" >/dev/null 2>&1 && awk '/^totals:/ { print $2; exit }' "$work/w.out")
        awk -v r="$records" -v w="$workload" -v l="$lib" -v f="$flo" -v n="$n" 'BEGIN {
            gsub("_", " ", w); printf "  %-8s %-15s %10.1f %10.1f %8.3f\n", r, w, l / n, f / n, l / f }'
    done
done
