#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How close the kernel's response times (kernel_latency_us: the request
# leaving the socket to the reply arriving at it) come to what a capture of
# the loopback sees of the same run: rounds of one target's run beside
# dumpcap on lo, each round's kernel p50 and loopback p50 (tshark's
# Modbus/TCP response times) and their ratio, then the medians. The kernel
# times a sample of the exchanges and the capture those it took (dumpcap's
# count of the packets it received and dropped is shown), so the two
# medians are of different sets of exchanges. Needs root (to capture),
# dumpcap, tshark and jq.
# Usage: bench/kernel-stamps-wire.sh [BUILD] [ROUNDS] [SECONDS]
set -u
build=${1:-build}
rounds=${2:-5}
seconds=${3:-1}
. "$(dirname "$0")/rounds.sh"
if ! dumpcap -D 2>/dev/null | grep -qw lo; then
    echo "kernel-stamps-wire: dumpcap may not capture on lo here (root and Debian's tshark)" >&2
    exit 1
fi
"$build/sim/brindle-sim" --no-serial --tcp 127.0.0.1:0 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 600); do grep -q '^tcp ' "$work/sim.out" && break; sleep 0.1; done
port=$(sed -n 's/^tcp 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out")
kernels=()
wires=()
ratios=()
for r in $(seq "$rounds"); do
    dumpcap -q -i lo -f "tcp port $port" -w "$work/loopback.pcapng" 2>"$work/dumpcap.err" &
    dumpcap_pid=$!
    for _ in $(seq 600); do grep -q "^File: " "$work/dumpcap.err" && break; sleep 0.1; done
    "$build/app/brindle" run socket --host 127.0.0.1 --port "$port" --duration "${seconds}s" \
        --json --quiet >"$work/run.json" 2>/dev/null
    kill -INT "$dumpcap_pid"
    wait "$dumpcap_pid"
    kernel=$(jq -r .kernel_latency_us.p50 "$work/run.json")
    wire=$(tshark -r "$work/loopback.pcapng" -o "mbtcp.tcp.port:$port" -Y modbus.response_time \
        -T fields -e modbus.response_time 2>/dev/null | tr ',' '\n' | grep . | sort -g |
        awk '{v[NR] = $1} END {if (NR) printf "%.3f", v[int((NR + 1) / 2)] * 1e6}')
    dropped=$(sed -n "s/^Packets received\/dropped on interface .*': \([0-9]*\/[0-9]*\) .*/\1/p" \
        "$work/dumpcap.err")
    ratio=$(awk -v k="$kernel" -v w="$wire" 'BEGIN {printf "%.3f", k / w}')
    printf 'round %d: kernel p50 %s us, loopback p50 %s us, ratio %s (packets received/dropped %s)\n' \
        "$r" "$kernel" "$wire" "$ratio" "${dropped:-?}"
    kernels+=("$kernel")
    wires+=("$wire")
    ratios+=("$ratio")
done
printf 'kernel p50 median %s us (%s), loopback p50 median %s us (%s), ratio median %s (%s)\n' \
    "$(median "${kernels[@]}")" "$(spread 1 "${kernels[@]}")" "$(median "${wires[@]}")" \
    "$(spread 1 "${wires[@]}")" "$(median "${ratios[@]}")" "$(spread 3 "${ratios[@]}")"
