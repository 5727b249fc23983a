#!/usr/bin/env bash
# Every check of the project, one after the other, each ending in a PASS or FAIL line: the unit
# suite with the ABI, header and package checks (GCC), the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (clang), a thread stress program under ThreadSanitizer, the API
# reference, valgrind memcheck, the i386 build and suite, and a bounded fuzz smoke. Missing Debian
# packages are installed when run as root.
#
# Its build folders are its own, under out/ (out/relwithdebinfo, out/asan, out/tsan, out/i386,
# out/fuzz), and are made anew on each run; nothing else is removed.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"

packages=(cmake g++ ninja-build clang libclang-rt-14-dev libgtest-dev valgrind abigail-tools g++-multilib
    pkg-config binutils dpkg-dev file lintian pandoc doxygen python3 libsnmp-dev libc-ares-dev
    iproute2 util-linux man-db snmpd snmp snmpsim libcpp-httplib-dev prometheus)
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "installing: ${missing[*]}"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
    else
        echo "WARNING: missing packages (${missing[*]}); checks that need them will fail or skip"
    fi
fi

passed=0
failed=0
summary=()
step() {
    local name=$1
    shift
    echo
    echo "=== $name"
    if "$@"; then
        summary+=("PASS: $name")
        passed=$((passed + 1))
    else
        summary+=("FAIL: $name")
        failed=$((failed + 1))
    fi
    echo "${summary[-1]}"
}

rm -rf out/relwithdebinfo out/asan out/tsan out/i386 out/fuzz
step "unit suite, slot orders, exports, headers, ABI baseline, packages, agents (GCC)" \
    cmake --workflow --preset ci
step "unit suite under AddressSanitizer and UndefinedBehaviorSanitizer (clang)" \
    cmake --workflow --preset asan
step "distinct objects on 16 threads under ThreadSanitizer, and a shared list it must report (clang)" \
    cmake --workflow --preset tsan
step "API reference from the public headers, warnings as errors (doxygen)" \
    cmake --workflow --preset docs
step "valgrind memcheck of every test program" bash tests/run_valgrind.sh out/relwithdebinfo
step "i386 build and unit suite" bash tests/run_i386.sh "$src" "$src/out/i386"
step "fuzz smoke (libFuzzer, bounded runs)" bash fuzz/run_smoke.sh 30000 "$src/out/fuzz"

echo
printf '%s\n' "${summary[@]}"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
