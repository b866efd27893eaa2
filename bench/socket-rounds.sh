# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the benchmark scripts that weigh what one option of a socket
# run costs, after rounds.sh: brindle-sim's 16 Modbus/TCP servers (no reply
# delay), one target ($one) and all of them ($fleet), and the rate of a
# socket run for rounds.sh's `compare`. $build and $seconds are the
# caller's.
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
