#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs a bounded smoke of each over its seed corpus:
# the lists' (fuzz/corpus), the printer module's replies (fuzz/reply_corpus) and its configuration
# (fuzz/config_corpus).
# Usage: run_smoke.sh [RUNS] [WORK_DIR]; run longer with a larger RUNS, or run a built fuzzer
# directly (its output folder made first):
#   mkdir -p NEW_DIR && out/fuzz/fuzz/oxd_list_fuzzer -max_total_time=600 NEW_DIR fuzz/corpus
#   mkdir -p NEW_DIR && out/fuzz/fuzz/oxd_reply_fuzzer -max_total_time=600 NEW_DIR fuzz/reply_corpus
#   mkdir -p NEW_DIR && out/fuzz/fuzz/oxd_config_fuzzer -max_total_time=600 NEW_DIR \
#       fuzz/config_corpus
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-30000}
work=${2:-$src/out/fuzz}
mkdir -p "$work"
log="$work/smoke.log"
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL: $*"; return 1; }; }
quiet cmake -S "$src" -B "$work" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOXD_BUILD_FUZZERS=ON -DOXD_SANITIZE=ON -DBUILD_TESTING=OFF -DOXD_BUILD_EXAMPLES=ON
quiet cmake --build "$work" --target oxd_list_fuzzer
fuzzers="oxd_list_fuzzer:corpus"
# The printer module's replies, where the module is built (net-snmp and c-ares found).
if cmake --build "$work" --target help | grep -q '^oxd_reply_fuzzer:'; then
    quiet cmake --build "$work" --target oxd_reply_fuzzer oxd_config_fuzzer
    fuzzers="$fuzzers oxd_reply_fuzzer:reply_corpus oxd_config_fuzzer:config_corpus"
else
    echo "the reply and configuration fuzzers are not built (no printer module): no smoke of them"
fi
found=$(mktemp -d)
trap 'rm -rf "$found"' EXIT
# New inputs go to a scratch folder, so the committed corpus stays as it is. A failure shows the
# fuzzer's whole output, its mismatch line and the input it saved included.
for entry in $fuzzers; do
    fuzzer=${entry%%:*}
    corpus=${entry#*:}
    mkdir -p "$found/$fuzzer"
    if ! "$work/fuzz/$fuzzer" -runs="$runs" -seed=1 -artifact_prefix="$work/" "$found/$fuzzer" \
        "$src/fuzz/$corpus" >"$log" 2>&1; then
        cat "$log"
        exit 1
    fi
    echo "$fuzzer: $(tail -n 1 "$log")"
done
