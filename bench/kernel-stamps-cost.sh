#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the kernel's timestamps cost a socket run: alternating rounds of one
# run that asks for them (the default) and one with --no-kernel-timestamps,
# for one target and for a fleet. The "with" options are the ones that
# leave them out, so a ratio above 1 is what they cost.
# Usage: bench/kernel-stamps-cost.sh [BUILD] [ROUNDS] [SECONDS]
set -u
build=${1:-build}
rounds=${2:-5}
seconds=${3:-3}
. "$(dirname "$0")/rounds.sh"
. "$(dirname "$0")/socket-rounds.sh"
with_options=(--no-kernel-timestamps)
compare "one target" "${one[@]}"
compare "16 targets, 4 in flight, 4 loops" "${fleet[@]}" --in-flight 4 --loops 4
