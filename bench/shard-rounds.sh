#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One run of a targets file against its two shards run side by side and
# added up by `brindle merge`, in alternating rounds: 1024 simulated
# Modbus/TCP modules with a 1 ms reply delay, two requests in flight on each.
# The merged file must be exactly the sum of its shards (checked every
# round), and its totals within the whole run's spread.
# Usage: bench/shard-rounds.sh [BUILD] [ROUNDS] [SECONDS]
set -eu
build=${1:-build}
rounds=${2:-3}
seconds=${3:-5}
. "$(dirname "$0")/rounds.sh"
targets=1024
"$build/sim/brindle-sim" --no-serial --tcp 127.0.0.1:0 --tcp-count "$targets" --reply-delay 1ms \
    >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    [ "$(grep -c '^tcp ' "$work/sim.out")" -eq "$targets" ] && break
    sleep 0.1
done
sed -n 's/^tcp //p' "$work/sim.out" >"$work/targets"

run() { # NAME OPTIONS...
    local name=$1
    shift
    "$build/app/brindle" run socket --targets "$work/targets" --in-flight 2 \
        --duration "${seconds}s" --json --quiet "$@" >"$work/$name.json"
}
whole() {
    run whole
    whole_counts+=("$(jq -r .count "$work/whole.json")")
    whole_rates+=("$(jq -r .rate "$work/whole.json")")
}
shards() {
    run shard1 --shard 1/2 &
    local first=$!
    run shard2 --shard 2/2
    wait "$first"
    "$build/app/brindle" merge "$work/shard1.json" "$work/shard2.json" --json >"$work/merged.json"
    local sum merged
    sum=$(jq -s '.[0].count + .[1].count' "$work/shard1.json" "$work/shard2.json")
    merged=$(jq -r .count "$work/merged.json")
    if [ "$sum" != "$merged" ] ||
        [ "$(jq '.targets | length' "$work/merged.json")" != "$targets" ]; then
        echo "the merge is not the sum of its shards: $merged against $sum" >&2
        exit 1
    fi
    merged_counts+=("$merged")
    merged_rates+=("$(jq -r .rate "$work/merged.json")")
}
whole_counts=() whole_rates=() merged_counts=() merged_rates=()
for r in $(seq "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then whole; shards; else shards; whole; fi
done
mw=$(median "${whole_rates[@]}")
mm=$(median "${merged_rates[@]}")
printf 'one run of %d targets: median %.0f/s (%s), counts %s\n' "$targets" "$mw" \
    "$(spread 0 "${whole_rates[@]}")" "${whole_counts[*]}"
printf 'two shards, merged:    median %.0f/s (%s), counts %s (each exactly its shards)\n' \
    "$mm" "$(spread 0 "${merged_rates[@]}")" "${merged_counts[*]}"
printf 'merged / whole %.3f\n' "$(awk -v a="$mm" -v b="$mw" 'BEGIN {print a / b}')"
