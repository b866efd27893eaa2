# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that start brindle-sim: start_sim PROGRAM OUT
# [OPTIONS...] starts PROGRAM with OPTIONS, its standard output into the
# file OUT, sets sim_pid, and returns once it has printed its TCP address
# (false when it ended or did not print it within 5 s).
start_sim() {
    local program=$1 out=$2
    shift 2
    "$program" "$@" >"$out" &
    sim_pid=$!
    for _ in $(seq 50); do
        grep -q '^tcp ' "$out" && return 0
        kill -0 "$sim_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}
