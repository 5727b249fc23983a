#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs a bounded smoke over the seed corpus.
# Usage: run_smoke.sh [RUNS] [WORK_DIR]; run longer with a larger RUNS, or run the built fuzzer
# directly (its output folder made first):
#   mkdir -p NEW_DIR && out/fuzz/fuzz/oxd_list_fuzzer -max_total_time=600 NEW_DIR fuzz/corpus
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-30000}
work=${2:-$src/out/fuzz}
mkdir -p "$work"
log="$work/smoke.log"
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL: $*"; return 1; }; }
quiet cmake -S "$src" -B "$work" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOXD_BUILD_FUZZERS=ON -DOXD_SANITIZE=ON -DBUILD_TESTING=OFF -DOXD_BUILD_EXAMPLES=OFF
quiet cmake --build "$work" --target oxd_list_fuzzer
found=$(mktemp -d)
trap 'rm -rf "$found"' EXIT
# New inputs go to a scratch folder, so the committed corpus stays as it is. A failure shows the
# fuzzer's whole output, its mismatch line and the input it saved included.
if ! "$work/fuzz/oxd_list_fuzzer" -runs="$runs" -seed=1 -artifact_prefix="$work/" "$found" \
    "$src/fuzz/corpus" >"$log" 2>&1; then
    cat "$log"
    exit 1
fi
tail -n 1 "$log"
