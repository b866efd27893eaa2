#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The unit of `brindle serve`, checked by systemd's own tools: it verifies
# with nothing to say (its command pointed at the build's program, which
# is where the package puts it), and its exposure is at most MOST.
# Usage: tests/packaging/systemd-unit.sh UNIT BRINDLE WORK [MOST]
# Exits 77 (ctest's skip) where systemd-analyze is not installed.
set -euo pipefail
unit=$1
brindle=$2
work=$(mkdir -p "$3" && cd "$3" && pwd)
most=${4:-2.0}
if ! command -v systemd-analyze >/dev/null; then
    # The test command installs it: under CI, which ran it, a failure.
    if [ "${CI:-}" = true ]; then
        echo "systemd-unit: systemd-analyze is not installed (the test command installs it)" >&2
        exit 1
    fi
    echo "systemd-unit: skipped: systemd-analyze is not installed" >&2
    exit 77
fi
fail() {
    echo "systemd-unit: $*" >&2
    exit 1
}
name=$(basename "$unit")
sed "s|^ExecStart=/usr/bin/brindle |ExecStart=$brindle |" "$unit" >"$work/$name"
grep -q "^ExecStart=$brindle serve " "$work/$name" || fail "no ExecStart of /usr/bin/brindle serve"
said=$(cd "$work" && systemd-analyze verify --man=no "$work/$name" 2>&1) ||
    fail "systemd-analyze verify: $said"
[ -z "$said" ] || fail "systemd-analyze verify has something to say: $said"
security=$(systemd-analyze security --offline=yes --no-pager "$work/$name" 2>&1) ||
    fail "systemd-analyze security: $security"
exposure=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' <<<"$security")
[ -n "$exposure" ] || fail "no exposure level: $security"
awk -v e="$exposure" -v m="$most" 'BEGIN { exit !(e <= m) }' ||
    fail "exposure $exposure, more than $most: $security"
echo "systemd-unit: verified, exposure $exposure"
