#!/usr/bin/env bash
# Every public header compiles on its own, warning-free, as C++11, 14, 17 and 20 with each compiler:
# those of include/, the generated ones of the build's include folder, and the base library's.
# Usage: check_headers.sh SOURCE_DIR GENERATED_INCLUDE_DIR COMPILER...
set -euo pipefail
src=$1
generated=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
count=0
for compiler in "$@"; do
    for std in c++11 c++14 c++17 c++20; do
        for header in "$src"/include/*.h "$generated"/*.h "$src"/base/include/*.h; do
            name=$(basename "$header")
            printf '#include <%s>\n#include <%s>\n' "$name" "$name" >"$work/probe.cpp"
            if ! "$compiler" -std="$std" -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
                -I"$src/include" -I"$generated" -I"$src/base/include" "$work/probe.cpp" \
                2>"$work/errors"; then
                echo "FAIL: $name with $compiler -std=$std"
                cat "$work/errors"
                failed=1
            fi
            count=$((count + 1))
        done
    done
done
[ "$failed" -eq 0 ] || exit 1
echo "public headers: $count compiles, each self-contained and warning-free"
