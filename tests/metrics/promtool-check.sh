#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The metrics file of a run, read by Prometheus's own checker: promtool
# from PATH, or from Debian's prometheus package, downloaded once and
# unpacked (never installed, so that no server starts) into
# $BRINDLE_PROMTOOL_CACHE (default ~/.cache/brindle/promtool).
# Usage: tests/metrics/promtool-check.sh BRINDLE WORK
# Exits 77 (ctest's skip) with the reason when promtool cannot be had.
set -euo pipefail
brindle=$1
work=$(mkdir -p "$2" && cd "$2" && pwd)

promtool=$(command -v promtool || true)
if [ -z "$promtool" ]; then
    cache=${BRINDLE_PROMTOOL_CACHE:-${HOME:-/root}/.cache/brindle/promtool}
    promtool=$cache/usr/bin/promtool
    if [ ! -x "$promtool" ]; then
        rm -rf "$cache" && mkdir -p "$cache/deb"
        if ! (cd "$cache/deb" && apt-get download prometheus >/dev/null 2>&1); then
            echo "promtool-check: skipped: promtool is not installed and apt-get cannot download prometheus" >&2
            exit 77
        fi
        dpkg-deb -x "$cache"/deb/prometheus_*.deb "$cache"
        rm -rf "$cache/deb" "$cache/usr/share"
    fi
fi

fail() {
    echo "promtool-check: $*" >&2
    exit 1
}
metrics=$work/brindle.prom
rm -f "$metrics"

# A run with intervals: the file checks, and its counters are the run's.
"$brindle" run driver --device 1 --duration 350ms --interval 100ms --metrics "$metrics" -q \
    >"$work/report.txt"
"$promtool" check metrics <"$metrics" || fail "promtool found faults in $metrics"
exchanges=$(awk '$1 == "exchanges" {print $2}' "$work/report.txt")
grep -qx "brindle_exchanges_total{test=\"driver\",target=\"device 1, port 0\"} $exchanges" "$metrics" ||
    fail "brindle_exchanges_total is not the report's $exchanges exchanges"
grep -q '^brindle_response_seconds_count{.*} '"$exchanges"'$' "$metrics" ||
    fail "the histogram does not count the $exchanges exchanges"
grep -q '^brindle_interval_exchanges_per_second{' "$metrics" || fail "no interval rate"
[ -z "$(find "$work" -name '.brindle.prom.*')" ] || fail "a temporary file was left behind"

# A run that never began leaves its zeros, its target's label quoted as
# the format wants it, whatever the device's name holds.
status=0
"$brindle" run serial --device "$work/no \"such\" \\ line" --metrics "$metrics" -q \
    >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a serial line that does not exist exited $status, not 2"
"$promtool" check metrics <"$metrics" || fail "promtool found faults in $metrics of a failed run"
grep -qF 'target="'"$work"'/no \"such\" \\ line, 9600 bit/s 8N1, ASCII, address 1"} 0' "$metrics" ||
    fail "the target's label is not quoted: $(grep exchanges_total "$metrics")"

# A path that cannot be written is known before the run.
status=0
"$brindle" run driver --device 1 --duration 5s --metrics /nonexistent/brindle.prom -q \
    >/dev/null 2>"$work/err.txt" || status=$?
[ "$status" -eq 2 ] || fail "an unwritable --metrics path exited $status, not 2"
grep -q "cannot write /nonexistent/brindle.prom" "$work/err.txt" || fail "$(cat "$work/err.txt")"
# A run of two targets: each has its series beside the total's, and the
# file still checks.
sim=$(dirname "$brindle")/../sim/brindle-sim
"$sim" --no-serial --tcp 127.0.0.1:0 --tcp-count 2 >"$work/sim.out" 2>/dev/null &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null' EXIT
for _ in $(seq 1200); do
    [ "$(grep -c '^tcp ' "$work/sim.out")" = 2 ] && break
    sleep 0.05
done
targets=()
for address in $(awk '/^tcp /{print $2}' "$work/sim.out"); do
    targets+=(--target "$address")
done
"$brindle" run socket "${targets[@]}" --duration 300ms --metrics "$metrics" -q >/dev/null ||
    fail "the run of two targets failed"
"$promtool" check metrics <"$metrics" || fail "promtool found faults in $metrics of two targets"
for address in $(awk '/^tcp /{print $2}' "$work/sim.out"); do
    grep -q "^brindle_exchanges_total{test=\"socket\",target=\"$address\"} [1-9]" "$metrics" ||
        fail "no series of $address"
done
echo "promtool-check: $metrics passed promtool check metrics ($exchanges exchanges)"
