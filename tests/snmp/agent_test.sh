#!/usr/bin/env bash
# Runs the SNMP probe against a real agent: snmpd as an ordinary process on a loopback address and
# an unprivileged port, with a generated configuration (a read-only v2c community and a USM user
# with SHA authentication and AES privacy, all secrets made for this run). Checks the values the probe
# reports in both modes, that a wrong community and a wrong USM password each end in a clear error
# with no crash, and stops the agent. Usage: agent_test.sh PROBE
set -uo pipefail
probe=$1
snmpd=$(command -v snmpd || echo /usr/sbin/snmpd)
if [ ! -x "$snmpd" ]; then
    echo "SKIPPED: snmpd not found (Debian: snmpd); the agent test did not run"
    exit 77
fi
work=$(mktemp -d)
agent_pid=""
cleanup() {
    [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

secret() { head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
community="ro-$(secret)"
auth_password="a-$(secret)"
priv_password="p-$(secret)"
port=$((20000 + RANDOM % 20000))
cat >"$work/snmpd.conf" <<CONF
rocommunity $community 127.0.0.1
createUser oxdprobe SHA "$auth_password" AES "$priv_password"
rouser oxdprobe priv
sysName oxd-test-printer
sysLocation Lab 3, rack 2
sysDescr OXD test agent for the probe
CONF
chmod 600 "$work/snmpd.conf"
SNMP_PERSISTENT_DIR="$work/state" MIBS="" "$snmpd" -f -Lf "$work/snmpd.log" -C -c "$work/snmpd.conf" \
    -p "$work/snmpd.pid" "udp:127.0.0.1:$port" &
agent_pid=$!

failed=0
check() {  # check NAME EXPECTED_STATUS PATTERN... -- PROBE ARGS
    local name=$1 expected=$2
    shift 2
    local patterns=()
    while [ "$1" != "--" ]; do patterns+=("$1"); shift; done
    shift
    "$@" >"$work/out" 2>&1
    local status=$?
    local ok=1
    [ "$status" -eq "$expected" ] || ok=0
    for p in "${patterns[@]}"; do grep -q -- "$p" "$work/out" || ok=0; done
    for secret_text in "$community" "$auth_password" "$priv_password"; do
        grep -q -- "$secret_text" "$work/out" && { echo "a secret was printed"; ok=0; }
    done
    if [ "$ok" -eq 1 ]; then
        echo "PASS: $name"
    else
        echo "FAIL: $name (exit $status, expected $expected)"
        cat "$work/out"
        failed=1
    fi
}

# Wait until the agent answers.
for _ in $(seq 50); do
    OXD_PROBE_DEFAULT_COMMUNITY="$community" "$probe" --agent "127.0.0.1:$port" --v2c >/dev/null 2>&1 && break
    sleep 0.2
done

agent="127.0.0.1:$port"
# The failing cases also run under valgrind, when it is there: no memory error and nothing leaked.
memcheck=()
command -v valgrind >/dev/null && memcheck=(valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect)
check "v2c with the default community" 0 "sysName .*oxd-test-printer" "sysLocation .*Lab 3, rack 2" \
    "sysDescr .*OXD test agent" "sysUpTime .*ok" "prtMarkerLifeCount.1.1 .*noSuch" -- \
    env OXD_PROBE_DEFAULT_COMMUNITY="$community" "$probe" --agent "$agent" --v2c
check "v2c with a live community" 0 "sysName .*oxd-test-printer" -- \
    env OXD_PROBE_DEFAULT_COMMUNITY=unused "$probe" --agent "$agent" --v2c --community "$community"
check "USM authPriv, SHA and AES, defaults for the rest" 0 "sysName .*oxd-test-printer" "hrDeviceDescr.1" -- \
    env OXD_PROBE_DEFAULT_AUTH_PASSWORD="$auth_password" OXD_PROBE_DEFAULT_PRIV_PASSWORD="$priv_password" \
    "$probe" --agent "$agent" --usm --user oxdprobe
check "USM with live passwords" 0 "sysLocation .*Lab 3, rack 2" -- \
    env OXD_PROBE_AUTH_PASSWORD="$auth_password" OXD_PROBE_PRIV_PASSWORD="$priv_password" \
    "$probe" --agent "$agent" --usm --user oxdprobe --level authPriv --auth SHA --priv AES
check "a wrong community gets no answer" 2 "no response" -- \
    "${memcheck[@]}" "$probe" --agent "$agent" --v2c --community "wrong-$community"
check "a wrong USM password fails authentication" 3 "authentication failed" -- \
    env OXD_PROBE_AUTH_PASSWORD="wrong-$auth_password" OXD_PROBE_PRIV_PASSWORD="$priv_password" \
    "${memcheck[@]}" "$probe" --agent "$agent" --usm --user oxdprobe
check "a combination net-snmp cannot do is refused" 1 "needs an authentication protocol" -- \
    env OXD_PROBE_AUTH_PASSWORD="$auth_password" "$probe" --agent "$agent" --usm --user oxdprobe --level authNoPriv --auth none

exit "$failed"
