#!/usr/bin/env bash
# Runs the demo with secrets of its own in the environment: it must succeed and show none of them.
# Usage: demo_test.sh DEMO
set -euo pipefail
demo=$1
log=$(mktemp)
trap 'rm -f "$log"' EXIT
names=(OXD_DEMO_AUTH_PASSWORD OXD_DEMO_PRIV_PASSWORD OXD_DEMO_READ_COMMUNITY OXD_DEMO_WRITE_COMMUNITY
    OXD_DEMO_TRAP_COMMUNITY OXD_DEMO_SITE_WRITE_COMMUNITY)
secrets=()
for name in "${names[@]}"; do
    value="secret-$name-$RANDOM$RANDOM"
    export "$name=$value"
    secrets+=("$value")
done
if ! "$demo" >"$log" 2>&1; then
    cat "$log"
    echo "FAIL: the demo exited with an error"
    exit 1
fi
for value in "${secrets[@]}"; do
    if grep -qF -- "$value" "$log"; then
        cat "$log"
        echo "FAIL: the demo showed a secret"
        exit 1
    fi
done
grep -q "set_default_all() = 0" "$log" || { cat "$log"; echo "FAIL: no setting was filled"; exit 1; }
"$demo" --help | grep -q '^usage: oxd_demo' || { echo "FAIL: --help shows no usage"; exit 1; }
echo "demo ran and showed no secret; --help shows its usage"
