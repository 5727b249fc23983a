#!/usr/bin/env bash
# Compares the library's ABI with the committed baseline and fails on an incompatible change.
# Usage: check_abi_baseline.sh LIBRARY BASELINE SOURCE_DIR
# After a deliberate, compatible change (an addition), refresh the baseline with --update.
set -u
library=$1
baseline=$2
src=$3
headers=(--hd2 "$src/include" --hd2 "$src/base/include")
record() {
    abidw --no-corpus-path --no-show-locs --no-comp-dir-path --drop-private-types \
        --headers-dir "$src/include" --headers-dir "$src/base/include" "$library" |
        sed "s|path='$(cd "$src" && pwd)/|path='|"
}
# Each enum's enumerators with their values, one a line.
enumerators() {
    awk -F"'" '/<enum-decl /{enum=$2} /<enumerator /{print enum "::" $2 " = " $4}' | LC_ALL=C sort -u
}
if [ "${4:-}" = "--update" ]; then
    record >"$baseline"
    echo "ABI baseline written to $baseline"
    exit 0
fi
# abidiff takes a changed enumerator value for a harmless change, but callers compile the values
# in: they are compared on their own.
if ! diff <(enumerators <"$baseline") <(record | enumerators); then
    echo "FAIL: enumerator values differ from $(basename "$baseline") (< baseline, > library)"
    exit 1
fi
abidiff "${headers[@]}" "$baseline" "$library"
rc=$?
# abidiff's exit status is a bit field: 1 error, 2 usage error, 4 a change, 8 an incompatible change.
if [ $((rc & 3)) -ne 0 ]; then
    echo "FAIL: abidiff could not compare (status $rc)"
    exit 1
fi
if [ $((rc & 8)) -ne 0 ]; then
    echo "FAIL: incompatible ABI change against $(basename "$baseline")"
    exit 1
fi
if [ $((rc & 4)) -ne 0 ]; then
    echo "ABI baseline: compatible changes only (see above); refresh the baseline if they are intended"
else
    echo "ABI baseline: no change"
fi
