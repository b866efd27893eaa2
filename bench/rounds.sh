# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmark scripts: a folder of their own for the run
# ($work), the simulator they start ($sim_pid), ended and removed on exit,
# and the median and spread of the rounds' figures.
work=$(mktemp -d)
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# "low-high", each with DIGITS decimals (default 0).
spread() {
    local digits=$1
    shift
    printf '%s\n' "$@" | sort -g | awk -v d="$digits" 'NR==1{lo=$1} {hi=$1} END {printf "%.*f-%.*f", d, lo, d, hi}'
}
