#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What --capture costs a socket run: alternating rounds of one run with a
# capture into a file and one without, against brindle-sim's Modbus/TCP
# servers (no reply delay), for one target and for a fleet.
# Usage: bench/capture-cost.sh [BUILD] [ROUNDS] [SECONDS]
set -u
build=${1:-build}
rounds=${2:-5}
seconds=${3:-3}
. "$(dirname "$0")/rounds.sh"
"$build/sim/brindle-sim" --no-serial --tcp 127.0.0.1:0 --tcp-count 16 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ "$(grep -c '^tcp ' "$work/sim.out")" -eq 16 ] && break; sleep 0.1; done
one=(--target "$(sed -n '1s/^tcp //p' "$work/sim.out")")
fleet=()
while read -r _ address; do fleet+=(--target "$address"); done <"$work/sim.out"

rate() { # OPTIONS...: one run's rate
    "$build/app/brindle" run socket "$@" --duration "${seconds}s" --json --quiet 2>/dev/null |
        jq -r .rate
}

compare() { # NAME OPTIONS...
    local name=$1 with=() without=()
    shift
    for r in $(seq "$rounds"); do
        if [ $((r % 2)) -eq 1 ]; then
            with+=("$(rate "$@" --capture "$work/run.pcap")"); without+=("$(rate "$@")")
        else
            without+=("$(rate "$@")"); with+=("$(rate "$@" --capture "$work/run.pcap")")
        fi
    done
    local mw mo
    mw=$(median "${with[@]}"); mo=$(median "${without[@]}")
    printf '%s: captured median %.0f/s (%s), not captured %.0f/s (%s), ratio %.3f; last capture %d bytes\n' \
        "$name" "$mw" "$(spread 0 "${with[@]}")" "$mo" "$(spread 0 "${without[@]}")" \
        "$(awk -v a="$mw" -v b="$mo" 'BEGIN {print a / b}')" "$(stat -c %s "$work/run.pcap")"
}
compare "one target" "${one[@]}"
compare "16 targets, 4 in flight, 4 loops" "${fleet[@]}" --in-flight 4 --loops 4
