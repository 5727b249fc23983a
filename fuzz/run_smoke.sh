#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs a bounded smoke over the seed corpus.
# Usage: run_smoke.sh [RUNS] [WORK_DIR]; run longer with a larger RUNS, or run the built fuzzer
# directly: build-fuzz/fuzz/oxd_list_fuzzer -max_total_time=600 NEW_DIR fuzz/corpus
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-30000}
work=${2:-$src/build-fuzz}
mkdir -p "$work"
log="$work/smoke-build.log"
cmake -S "$src" -B "$work" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOXD_BUILD_FUZZERS=ON -DBUILD_TESTING=OFF -DOXD_BUILD_EXAMPLES=OFF >"$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build "$work" --target oxd_list_fuzzer >>"$log" 2>&1 || { cat "$log"; exit 1; }
found=$(mktemp -d)
trap 'rm -rf "$found"' EXIT
# New inputs go to a scratch folder, so the committed corpus stays as it is.
"$work/fuzz/oxd_list_fuzzer" -runs="$runs" -seed=1 -artifact_prefix="$work/" "$found" "$src/fuzz/corpus" 2>&1 | tail -n 2
