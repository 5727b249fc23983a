#!/usr/bin/env bash
# Compares the library's ABI with the committed baseline: no incompatible change (abidiff), the
# same enumerator values, and a baseline that this tree records byte for byte, so that its diff
# can be reviewed whenever it is refreshed. The record keeps only what the public headers reach
# (private types dropped, type ids hashed from the types themselves, no locations or paths).
# Usage: check_abi_baseline.sh [--update] LIBRARY BASELINE SOURCE_DIR
# After a deliberate, compatible change (an addition), refresh the baseline with --update from the
# GCC RelWithDebInfo build and review its diff.
set -euo pipefail
update=0
args=()
for arg in "$@"; do
    if [ "$arg" = "--update" ]; then update=1; else args+=("$arg"); fi
done
[ ${#args[@]} -eq 3 ] || { echo "usage: check_abi_baseline.sh [--update] LIBRARY BASELINE SOURCE_DIR"; exit 2; }
library=${args[0]}
baseline=${args[1]}
src=$(cd "${args[2]}" && pwd)
generated=$(dirname "$library")/include
headers=(--headers-dir "$src/include" --headers-dir "$src/base/include" --headers-dir "$generated")
record() {
    abidw --no-corpus-path --no-show-locs --no-comp-dir-path --drop-private-types --drop-undefined-syms \
        --no-elf-needed --type-id-style hash "${headers[@]}" "$library" | sed "s|path='$src/|path='|"
}
# Each enum's enumerators with their values, one a line.
enumerators() {
    awk -F"'" '/<enum-decl /{enum=$2} /<enumerator /{print enum "::" $2 " = " $4}' | LC_ALL=C sort -u
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$update" -eq 1 ]; then
    record >"$baseline"
    echo "ABI baseline written to $baseline"
    exit 0
fi
record >"$work/recorded.abi"

set +e
abidiff --hd1 "$src/include" --hd1 "$src/base/include" "${headers[@]/--headers-dir/--hd2}" \
    "$baseline" "$library" >"$work/abidiff.txt" 2>&1
rc=$?
set -e
cat "$work/abidiff.txt"
# abidiff's exit status is a bit field: 1 error, 2 usage error, 4 a change, 8 an incompatible change.
if [ $((rc & 3)) -ne 0 ]; then
    echo "FAIL: abidiff could not compare (status $rc)"
    exit 1
fi
if [ $((rc & 8)) -ne 0 ]; then
    echo "FAIL: incompatible ABI change against $(basename "$baseline")"
    exit 1
fi
# abidiff takes a changed enumerator value for a harmless change, but callers compile the values
# in: they are compared on their own.
if ! diff <(enumerators <"$baseline") <(enumerators <"$work/recorded.abi"); then
    echo "FAIL: enumerator values differ from $(basename "$baseline") (< baseline, > library)"
    exit 1
fi
if ! cmp -s "$baseline" "$work/recorded.abi"; then
    diff -u "$baseline" "$work/recorded.abi" | head -n 60
    echo "FAIL: the tree records another baseline than $(basename "$baseline"); if the change is"
    echo "      intended and compatible, refresh it with --update and review the diff"
    exit 1
fi
echo "ABI baseline: no change; the baseline is what this tree records"
