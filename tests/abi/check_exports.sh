#!/usr/bin/env bash
# Compares the dynamic symbols that a shared library defines with the committed list.
# Usage: check_exports.sh LIBRARY EXPECTED_LIST
set -euo pipefail
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '{ print $3 }' | LC_ALL=C sort)
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
    echo "FAIL: $(basename "$library") exports differ from $(basename "$expected") (+ exported, - missing)"
    exit 1
fi
echo "exported symbols of $(basename "$library"): $(printf '%s\n' "$actual" | wc -l) as listed"
