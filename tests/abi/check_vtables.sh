#!/usr/bin/env bash
# Compares the slot order of every table of the binary contract, as clang lays it out, with the
# committed contract in vtables/. Usage: check_vtables.sh CLANGXX SOURCE_DIR [STD]
set -euo pipefail
clangxx=$1
src=$2
std=${3:-c++11}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

dump() {
    "$clangxx" -std="$std" -I"$src/include" -I"$src/base/include" -Xclang -fdump-vtable-layouts \
        -S -emit-llvm -o /dev/null "$@" "$here/vtable_probe.cpp"
}

# One class's "Vtable for" block, up to the next blank line.
section() {
    awk -v header="Vtable for '$1'" 'index($0, header) == 1 { on = 1 } on && /^$/ { exit } on { print }'
}

# Keeps what the contract fixes: the entries in order, their return and parameter types and names,
# and which base each table belongs to. Drops what layout or implementation decides: offsets,
# this-adjustments, which class supplies an entry, template arguments shown as [T = ...].
normalize() {
    sed -e '/this adjustment/d' \
        -e 's/ \[pure\]//' \
        -e 's/ \[T = [A-Za-z_]*\]//' \
        -e 's/offset_to_top ([-0-9]*)/offset_to_top/' \
        -e 's/-- (\([A-Za-z_]*\), [0-9]*) vtable address --/-- (\1) vtable address --/' \
        -e 's/[A-Za-z_][A-Za-z0-9_<>:]*::\(~\{0,1\}[A-Za-z_][A-Za-z0-9_]*(\)/\1/'
}

# Numbers each table's operations by slot as callers and the headers read them: from 0 after each
# table's offset-to-top and type entries, the virtual destructor's two entries (complete, then
# deleting) being one slot.
number_slots() {
    awk '
        /^ *[0-9]+ \| offset_to_top$/ { slot = 0; print "       offset_to_top"; next }
        /^ *[0-9]+ \| .* RTTI$/ { sub(/^ *[0-9]+ \| /, ""); print "       " $0; next }
        /^ *[0-9]+ \| / {
            entry = $0
            sub(/^ *[0-9]+ \| /, "", entry)
            printf "%4d | %s\n", (entry ~ /\[deleting\]$/ ? slot - 1 : slot++), entry
            next
        }
        { print }'
}

check() {  # check CLASS DUMP LABEL
    section "$1" <"$2" | normalize | number_slots >"$work/got"
    if [ ! -s "$work/got" ]; then
        echo "FAIL: clang printed no table for $3"
        return 1
    fi
    if [ -n "${OXD_VTABLES_UPDATE:-}" ]; then
        cp "$work/got" "$here/vtables/$1.txt"
    elif ! diff -u "$here/vtables/$1.txt" "$work/got"; then
        echo "FAIL: the slot order of $3 differs from the contract (vtables/$1.txt)"
        return 1
    fi
}

failed=0
for record in OxdPropertyId OxdProperty OxdSupportedProperty OxdGetPropertyResult OxdSetPropertyResult \
    OxdSettingItem OxdSettingResult; do
    dump -DOXD_PROBE_RECORD="$record" >"$work/$record.dump"
    check IOxdList "$work/$record.dump" "IOxdList<$record>" || failed=1
    check IOxdElementManager "$work/$record.dump" "IOxdElementManager<$record>" || failed=1
done
check IOxdListIterator "$work/OxdPropertyId.dump" IOxdListIterator || failed=1
check COxdSNMPSetting "$work/OxdPropertyId.dump" "COxdSNMPSetting (community side, user side, both views)" || failed=1

if [ "$failed" -ne 0 ]; then
    echo "vtable slot order ($std): FAILED"
    exit 1
fi
echo "vtable slot order ($std): every table matches the contract"
