#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Brindle's serial rate beside the plainest master (bench/plain/serial-master.c)
# through the kernel test machine's real drivers, in alternating rounds:
# the FTDI adapter measured with brindle-sim on the UART, and the UART with
# it on the adapter, ASCII at 9600 and 115200 bit/s. Run in the guest by
# scripts/bench-serial-lines.sh.
# Usage (in the guest): bench/serial-lines.sh BUILD ROUNDS SECONDS
set -u
build=$1
rounds=$2
seconds=$3
. "$(dirname "$0")/rounds.sh"
for way in "/dev/ttyUSB0 /dev/ttyS1" "/dev/ttyS1 /dev/ttyUSB0"; do
    read -r measured served <<<"$way"
    "$build/sim/brindle-sim" --no-tcp --device "$served" >"$work/sim.out" 2>&1 &
    sim_pid=$!
    sleep 1
    for baud in 9600 115200; do
        brindle=() master=()
        run_brindle() {
            brindle+=("$("$build/app/brindle" run serial --device "$measured" --baud "$baud" \
                --duration "${seconds}s" --json --quiet | jq -r .rate)")
        }
        run_master() { master+=("$("$build/bench/serial-master" "$measured" "$baud" "$seconds")"); }
        for r in $(seq "$rounds"); do
            if [ $((r % 2)) -eq 1 ]; then run_brindle; run_master; else run_master; run_brindle; fi
        done
        mb=$(median "${brindle[@]}"); mm=$(median "${master[@]}")
        printf '%s at %s bit/s: brindle median %.1f/s (%s), plain master %.1f/s (%s), ratio %.3f\n' \
            "$measured" "$baud" "$mb" "$(spread 1 "${brindle[@]}")" "$mm" \
            "$(spread 1 "${master[@]}")" "$(awk -v a="$mb" -v b="$mm" 'BEGIN {print a / b}')"
    done
    kill "$sim_pid"; wait "$sim_pid" 2>/dev/null; sim_pid=
done
