# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmark scripts that weigh what one option of a socket
# run costs, after rounds.sh: brindle-sim's 16 Modbus/TCP servers (no reply
# delay), one target ($one) and all of them ($fleet), and `compare`, which
# alternates rounds of one run with the options in $with_options and one
# without. $build, $rounds and $seconds are the caller's.
"$build/sim/brindle-sim" --no-serial --tcp 127.0.0.1:0 --tcp-count 16 >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ "$(grep -c '^tcp ' "$work/sim.out")" -eq 16 ] && break; sleep 0.1; done
one=(--target "$(sed -n '1s/^tcp //p' "$work/sim.out")")
fleet=()
while read -r _ address; do fleet+=(--target "$address"); done <"$work/sim.out"

rate() { # OPTIONS...: one run's rate
    "$build/app/brindle" run socket "$@" --duration "${seconds}s" --json --quiet 2>/dev/null |
        jq -r .rate
}

compare() { # NAME OPTIONS...: prints the medians, their spreads and their ratio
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
