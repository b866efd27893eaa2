#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds Brindle, starts the simulated module
# brindle-sim and then Brindle pointed at it: COM1 is the simulator's serial
# line and the Ethernet boxes name its Modbus/TCP server. The simulator
# stops when Brindle closes. Extra arguments go to Brindle.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
# Only the window and the simulator: the tests and the benchmark wait for
# scripts/test.sh.
BRINDLE_TARGETS="brindle brindle-sim" "$root/scripts/build.sh" "$root/build"

out=$(mktemp "${TMPDIR:-/tmp}/brindle-sim.XXXXXX")
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -f "$out"
}
trap cleanup EXIT

. "$root/scripts/sim.sh"
# The usual Modbus/TCP port of the simulator, or any free one when it is taken.
sim="$root/build/sim/brindle-sim"
if ! start_sim "$sim" "$out" --tcp 127.0.0.1:1502 2>/dev/null; then
    sim_pid=
    start_sim "$sim" "$out" --tcp 127.0.0.1:0
    echo "brindle-sim: 127.0.0.1:1502 is taken; the simulator takes a free port"
fi

device=$(awk '/^serial /{print $2}' "$out")
address=$(awk '/^tcp /{print $2}' "$out")
echo "brindle-sim: serial line $device, Modbus/TCP $address"
"$root/build/app/brindle" --com1 "$device" --host "${address%:*}" --port "${address##*:}" "$@"
