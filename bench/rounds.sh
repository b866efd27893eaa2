# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmark scripts: a folder of their own for the run
# ($work), the simulator they start ($sim_pid), ended and removed on exit,
# the median and spread of the rounds' figures, and `compare`, which
# alternates rounds of one run with the options in $with_options and one
# without, each run's figure given by the caller's `rate OPTIONS...`.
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
compare() { # NAME OPTIONS...: prints the medians, their spreads and their ratio ($rounds rounds)
    local name=$1 with=() without=()
    shift
    for r in $(seq "$rounds"); do
        if [ $((r % 2)) -eq 1 ]; then
            with+=("$(rate "$@" "${with_options[@]}")"); without+=("$(rate "$@")")
        else
            without+=("$(rate "$@")"); with+=("$(rate "$@" "${with_options[@]}")")
        fi
    done
    local mw mo
    mw=$(median "${with[@]}"); mo=$(median "${without[@]}")
    printf '%s: with %s median %.0f/s (%s), without %.0f/s (%s), ratio %.3f\n' \
        "$name" "${with_options[*]}" "$mw" "$(spread 0 "${with[@]}")" "$mo" \
        "$(spread 0 "${without[@]}")" "$(awk -v a="$mw" -v b="$mo" 'BEGIN {print a / b}')"
}
