#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What --capture costs a socket run: alternating rounds of one run with a
# capture into a file and one without, for one target and for a fleet.
# Usage: bench/capture-cost.sh [BUILD] [ROUNDS] [SECONDS]
set -u
build=${1:-build}
rounds=${2:-5}
seconds=${3:-3}
. "$(dirname "$0")/rounds.sh"
. "$(dirname "$0")/socket-rounds.sh"
with_options=(--capture "$work/run.pcap")
compare "one target" "${one[@]}"
compare "16 targets, 4 in flight, 4 loops" "${fleet[@]}" --in-flight 4 --loops 4
echo "last capture: $(stat -c %s "$work/run.pcap") bytes"
