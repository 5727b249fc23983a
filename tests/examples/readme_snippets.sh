#!/usr/bin/env bash
# Compiles every C++ snippet of the README as a user would paste it, each as the body of a function
# of its own, with the strictest warnings as errors, and runs them.
# Usage: readme_snippets.sh SOURCE_DIR BUILD_DIR CXX [CXXFLAGS]
set -euo pipefail
src=$1
build=$2
cxx=$3
read -r -a flags <<<"${4:-}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
    echo '#include <stdio.h>'
    echo '#include <oxmDevCommon.h>'
    awk '/^```cpp$/ { n++; print "static int snippet_" n "(const char* auth_password, const char* priv_password) {"; print "    (void)auth_password; (void)priv_password;"; on = 1; next }
         on && /^```$/ { print "    return 0;"; print "}"; on = 0; next }
         on { print "    " $0 }
         END { print "int main() {"; for (i = 1; i <= n; i++) print "    if (snippet_" i "(\"auth-password\", \"priv-password\") != 0) return 1;"; print "    printf(\"%d snippets ran\\n\", " n ");"; print "    return 0;"; print "}" }' \
        "$src/README.md"
} >"$work/snippets.cpp"
if ! "$cxx" "${flags[@]}" -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$src/include" -I"$build/include" \
    -I"$src/base/include" "$work/snippets.cpp" -L"$build" -L"$build/base" -loxmDevCommon -loxcCommon \
    -Wl,-rpath,"$build:$build/base" -o "$work/snippets" 2>"$work/errors"; then
    cat -n "$work/snippets.cpp"
    cat "$work/errors"
    echo "FAIL: a README snippet does not compile as written"
    exit 1
fi
"$work/snippets"
