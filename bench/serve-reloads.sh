#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# brindle serve reloaded RELOADS times (SIGHUP), its configuration going
# from TARGETS servers of brindle-sim to half of them and back, each reload
# after the last one's run has served an interval and been probed and
# scraped: its resident memory before the first reload and every tenth,
# and what it grew by a reload over the last nine tenths (the first tenth
# warms the allocator up).
# Usage: bench/serve-reloads.sh [BUILD] [RELOADS] [TARGETS]
set -u
build=${1:-build}
reloads=${2:-100}
count=${3:-2}
. "$(dirname "$0")/rounds.sh"
"$build/sim/brindle-sim" --no-serial --tcp 127.0.0.1:0 --tcp-count "$count" >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ "$(grep -c '^tcp ' "$work/sim.out")" -eq "$count" ] && break; sleep 0.1; done
mapfile -t targets < <(sed -n 's/^tcp //p' "$work/sim.out")
[ "${#targets[@]}" -eq "$count" ] || { echo "the simulator did not start" >&2; exit 1; }

# The configuration of reload N: all the targets, or the first half.
configure() {
    local n=$count
    [ $(($1 % 2)) -eq 1 ] && n=$(((count + 1) / 2))
    {
        echo 'interval = "100ms"'
        printf '[[target]]\naddress = "%s"\n' "${targets[@]:0:n}"
    } >"$work/serve.toml"
}
configure 0
"$build/app/brindle" serve --config "$work/serve.toml" --listen 127.0.0.1:0 --quiet \
    >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
trap 'kill "$serve_pid" 2>/dev/null; wait "$serve_pid" 2>/dev/null; cleanup' EXIT
port=
for _ in $(seq 100); do
    port=$(sed -n 's|.*serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/serve.err")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "brindle serve did not start: $(cat "$work/serve.err")" >&2; exit 1; }
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$serve_pid/status"; }
# Waits until the run of the configuration is served: its first interval's
# rate is in /metrics.
served() {
    for _ in $(seq 200); do
        curl -s "http://127.0.0.1:$port/metrics" | grep -q '^brindle_interval_exchanges_per_second' &&
            return 0
        sleep 0.05
    done
    echo "reload $1: no interval served" >&2
    exit 1
}

served 0
declare -a kib
echo "reload  resident KiB"
printf '%6d  %d\n' 0 "$(rss)"
for n in $(seq "$reloads"); do
    configure "$n"
    kill -HUP "$serve_pid"
    for _ in $(seq 200); do
        [ "$(grep -c 'the configuration is reloaded' "$work/serve.err")" -ge "$n" ] && break
        sleep 0.05
    done
    served "$n"
    curl -s -o /dev/null "http://127.0.0.1:$port/probe?target=${targets[0]}&duration=50ms"
    if [ $((n % (reloads / 10 > 0 ? reloads / 10 : 1))) -eq 0 ]; then
        kib[n]=$(rss)
        printf '%6d  %d\n' "$n" "${kib[n]}"
    fi
done
first=$((reloads / 10 > 0 ? reloads / 10 : 1))
grown=$((kib[reloads] - kib[first]))
awk -v g="$grown" -v a="$first" -v b="$reloads" \
    'BEGIN {printf "grew %d KiB from reload %d to %d: %.1f KiB a reload\n", g, a, b, (b > a ? g / (b - a) : 0)}'
