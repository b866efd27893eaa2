#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# brindle serve measuring 1024 Modbus/TCP targets of brindle-sim (1 ms
# reply delay): how long a scrape of /metrics takes while they are
# measured, and whether a scrape every second slows the measurement, in
# alternating rounds of one run with scrapes and one without.
# Usage: bench/serve-scrapes.sh [BUILD] [ROUNDS] [SECONDS] [TARGETS]
set -u
build=${1:-build}
rounds=${2:-3}
seconds=${3:-10}
count=${4:-1024}
. "$(dirname "$0")/rounds.sh"
"$build/sim/brindle-sim" --no-serial --tcp 127.0.0.1:0 --tcp-count "$count" \
    --reply-delay 1ms >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^tcp ' "$work/sim.out" && break; sleep 0.1; done
sed -n 's/^tcp //p' "$work/sim.out" >"$work/targets"
[ "$(wc -l <"$work/targets")" -eq "$count" ] || { echo "the simulator did not start" >&2; exit 1; }

# One run of `seconds`; with scrapes, /metrics is fetched every second and
# each fetch's time kept. Prints the run's rate.
run() {
    local scrape=$1 err="$work/serve.err" port=
    "$build/app/brindle" serve --listen 127.0.0.1:0 --targets "$work/targets" \
        --duration "${seconds}s" --json --quiet >"$work/serve.json" 2>"$err" &
    local pid=$!
    for _ in $(seq 100); do
        port=$(sed -n 's|.*serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$err")
        [ -n "$port" ] && break
        sleep 0.05
    done
    if [ "$scrape" = yes ]; then
        sleep 1.5 # past the first interval: every target has its series
        for _ in $(seq $((seconds - 2))); do
            curl -s -o "$work/scraped" -w '%{time_total}\n' \
                "http://127.0.0.1:$port/metrics" >>"$work/times"
            sleep 1
        done
    fi
    wait "$pid"
    jq -r .rate "$work/serve.json"
}

: >"$work/times"
with=()
without=()
for r in $(seq "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then
        a=$(run yes); b=$(run no)
    else
        b=$(run no); a=$(run yes)
    fi
    with+=("$a"); without+=("$b")
    printf ' round %d: scraped every second %.1f/s, not scraped %.1f/s\n' "$r" "$a" "$b"
done
mw=$(median "${with[@]}"); mo=$(median "${without[@]}")
echo "$count targets, $seconds s runs, $rounds rounds:"
echo "  scraped every second  median $mw/s ($(spread 1 "${with[@]}"))"
echo "  not scraped           median $mo/s ($(spread 1 "${without[@]}"))"
awk -v a="$mw" -v b="$mo" 'BEGIN {printf "  scraped / not scraped %.4f\n", a / b}'
sort -g "$work/times" | awk '{v[NR]=$1*1000} END {printf "  a scrape of /metrics  p50 %.2f ms, max %.2f ms (%d scrapes, %d bytes)\n", v[int((NR+1)/2)], v[NR], NR, 0}' | sed "s/, 0 bytes/, $(wc -c <"$work/scraped") bytes/"
