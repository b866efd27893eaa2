#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How often `brindle compare` calls a change where there is none, and finds
# one that is there, on this machine: SETS pairs of sets of RUNS runs a side,
# each set taken after the other as a user takes them (brindle run --repeat
# RUNS), against the simulator on loopback.
#   A/A:   both sets against the same simulator; a "changed" rate is a false
#          alarm.
#   slow:  the new set against a simulator whose replies wait longer, so
#          that its rate is about 30% lower; a "changed" rate is a find.
# Usage: scripts/compare-calibration.sh BUILD [SETS] [RUNS] [DURATION]
set -euo pipefail
build=${1:?usage: $0 BUILD [SETS] [RUNS] [DURATION]}
sets=${2:-20}
runs=${3:-10}
duration=${4:-500ms}
brindle="$build/app/brindle"
sim="$build/sim/brindle-sim"
work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-calibration.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# Starts a simulator with a reply delay of $1 (a time with its unit); prints its port.
start_sim() {
    local out="$work/sim-$1.out"
    "$sim" --no-serial --tcp 127.0.0.1:0 --reply-delay "$1" >"$out" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do
        if grep -q '^tcp ' "$out"; then
            sed -n 's/^tcp .*:\([0-9]*\)$/\1/p' "$out" | head -1
            return
        fi
        sleep 0.05
    done
    echo "the simulator did not start" >&2
    exit 1
}

# The base's replies wait 0.2 ms, the slow one's 0.32 ms: with the ~0.08 ms
# of an exchange on loopback, about 30% fewer exchanges a second.
base_port=$(start_sim 0.2ms)
slow_port=$(start_sim 0.32ms)

measure() { # PORT FILE
    "$brindle" run socket --host 127.0.0.1 --port "$1" --duration "$duration" \
        --repeat "$runs" --json -q >"$2"
}

judge() { # BASE NEW: prints the rate's verdict and change
    local text
    text=$("$brindle" compare "$1" "$2" || true)
    local rate
    rate=$(grep '^rate (/s)' <<<"$text")
    echo "$(awk '{print $NF, $(NF-1)}' <<<"$rate") $(grep -o 'more than [0-9.]*%' <<<"$text")"
}

false_alarms=0
finds=0
ratios=()
for i in $(seq "$sets"); do
    measure "$base_port" "$work/base.json"
    measure "$base_port" "$work/same.json"
    read -r verdict change detectable <<<"$(judge "$work/base.json" "$work/same.json")" || true
    [ "$verdict" = yes ] && false_alarms=$((false_alarms + 1))
    echo "A/A  $i: rate ${change} beyond noise: ${verdict} (${detectable:-})"
    measure "$slow_port" "$work/slow.json"
    read -r verdict change detectable <<<"$(judge "$work/base.json" "$work/slow.json")" || true
    [ "$verdict" = yes ] && finds=$((finds + 1))
    ratios+=("$change")
    echo "slow $i: rate ${change} beyond noise: ${verdict} (${detectable:-})"
done
echo "A/A sets called changed: $false_alarms of $sets"
echo "30% slower sets found:   $finds of $sets (their changes: ${ratios[*]})"
