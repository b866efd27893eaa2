#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What --capture costs a serial run: alternating rounds of one run with a
# capture into a file and one without, on brindle-sim's pseudo-terminal,
# Modbus/RTU and ASCII.
# Usage: bench/serial-capture-cost.sh [BUILD] [ROUNDS] [SECONDS]
set -u
build=${1:-build}
rounds=${2:-5}
seconds=${3:-3}
. "$(dirname "$0")/rounds.sh"
"$build/sim/brindle-sim" --no-tcp >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q '^serial ' "$work/sim.out" && break; sleep 0.1; done
line=$(sed -n 's/^serial //p' "$work/sim.out")

rate() { # OPTIONS...: one run's rate
    "$build/app/brindle" run serial --device "$line" "$@" --duration "${seconds}s" --json \
        --quiet 2>/dev/null | jq -r .rate
}

with_options=(--capture "$work/run.pcap")
compare "Modbus/RTU" --protocol rtu
compare "ASCII" --protocol ascii
