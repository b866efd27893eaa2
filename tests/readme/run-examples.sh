#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the README's examples as they are written: each indented block that
# follows a line "<!-- example -->" (or "<!-- example: NOTE -->") is run by
# bash in a folder of its own, where build/ is the build and brindle and
# brindle-sim are on PATH, against a simulator on 127.0.0.1:1502 and :1503.
# A block must exit 0. "stopped after a few seconds" is ended by SIGTERM
# after 3 s, as a soak's operator would; "run twice in a row" runs twice.
#
# It runs in a network and a mount namespace of its own, so that the
# examples' fixed port is free and their files (/var/lib/prometheus/...)
# land on a tmpfs of its own, never on the machine's; where no namespace
# can be made (not root), it is skipped (77).
# Usage: tests/readme/run-examples.sh BUILD README
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD README}" && pwd)
readme=$(cd "$(dirname "${2:?usage: $0 BUILD README}")" && pwd)/$(basename "$2")

if [ -z "${BRINDLE_EXAMPLES_INSIDE:-}" ]; then
    if ! unshare --net --mount true 2>/dev/null || ! command -v ip >/dev/null; then
        echo "no network namespace of our own can be made here: skipped"
        exit 77
    fi
    exec env BRINDLE_EXAMPLES_INSIDE=1 unshare --net --mount bash "$0" "$build" "$readme"
fi

ip link set lo up
mount --make-rprivate /
mount -t tmpfs tmpfs /var/lib
mkdir -p /var/lib/prometheus/node-exporter

work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-examples.XXXXXX")
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
export PATH="$build/app:$build/sim:$PATH"
export QT_QPA_PLATFORM=offscreen

start_sim() {
    brindle-sim --no-serial --tcp 127.0.0.1:1502 --tcp-count 2 >"$work/sim.out" 2>/dev/null &
    sim_pid=$!
    for _ in $(seq 100); do
        [ "$(grep -c '^tcp ' "$work/sim.out")" = 2 ] && return 0
        sleep 0.05
    done
    echo "the simulator did not start"
    exit 1
}
stop_sim() {
    kill "$sim_pid" && wait "$sim_pid" 2>/dev/null
    sim_pid=
}

# The blocks: each one's note, then its lines, ended by a line "\x1e".
blocks=$(awk '
    /^<!-- example(: .*)? -->$/ { note = $0; sub(/^<!-- example:? ?/, "", note); sub(/ ?-->$/, "", note)
                                  want = 1; inside = 0; next }
    want && /^    / { if (!inside) print "note " note; inside = 1; print substr($0, 5); next }
    want && inside && /^$/ { print ""; next }
    want && inside { print "\x1e"; want = 0; inside = 0 }
    END { if (inside) print "\x1e" }' "$readme")
[ -n "$blocks" ] || { echo "no examples in $readme"; exit 1; }

failures=0
count=0
run_block() { # NOTE SCRIPT
    local note=$1 script=$2 dir
    count=$((count + 1))
    dir="$work/example-$count"
    mkdir -p "$dir"
    ln -s "$build" "$dir/build"
    printf '%s\n' "$script" >"$dir/example.sh"
    echo "== example $count${note:+ ($note)}:"
    sed 's/^/    /' "$dir/example.sh"
    local runs=1 status=0
    [ "$note" = "run twice in a row" ] && runs=2
    [[ "$script" == *brindle-sim* ]] && stop_sim # it starts its own
    for _ in $(seq "$runs"); do
        if [ "$note" = "stopped after a few seconds" ]; then
            (cd "$dir" && exec bash example.sh) >"$dir/out" 2>&1 &
            local pid=$!
            sleep 3
            pkill -TERM -P "$pid" brindle 2>/dev/null
            wait "$pid"
            status=$?
        else
            (cd "$dir" && bash example.sh) >"$dir/out" 2>&1
            status=$?
        fi
        [ "$status" = 0 ] || break
    done
    [[ "$script" == *brindle-sim* ]] && start_sim
    if [ "$status" != 0 ]; then
        echo "FAILED with exit status $status:"
        sed 's/^/    /' "$dir/out" | tail -20
        failures=$((failures + 1))
        return
    fi
    # What a block left is checked where it says what it wrote.
    for json in "$dir"/*.json; do
        [ -e "$json" ] || continue
        if ! jq -e . "$json" >/dev/null 2>&1; then
            echo "FAILED: $(basename "$json") is no JSON"
            failures=$((failures + 1))
        fi
    done
    if [[ "$script" == *brindle.prom* ]]; then
        if ! grep -q '^brindle_exchanges_total' /var/lib/prometheus/node-exporter/brindle.prom ||
            ! grep -q '"type":"summary"' "$dir/soak.jsonl"; then
            echo "FAILED: the soak left no metrics or no summary"
            failures=$((failures + 1))
        fi
    fi
    echo "ok"
}

start_sim
note=
script=
while IFS= read -r line; do
    if [[ "$line" == "note "* ]]; then
        note=${line#note }
        script=
    elif [ "$line" = $'\x1e' ]; then
        run_block "$note" "$script"
    else
        script+="$line"$'\n'
    fi
done <<<"$blocks"
echo "$count examples, $failures failed"
[ "$failures" = 0 ]
