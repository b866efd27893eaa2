#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What writing intervals and metrics costs: 5 s socket runs against the
# simulator with and without --interval 100ms --metrics --json-lines, in
# alternating rounds. Then a long run with intervals and metrics: the
# resident memory and the open descriptors of brindle every 10 s, the
# intervals' rates against their median, and a 5 s run beside it.
# Usage: scripts/bench-soak.sh [DURATION] [BUILD] [ROUNDS]
#        (default 10m, build/, 5; a DURATION of 0 skips the long run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
duration=${1:-10m}
build=${2:-$root/build}
rounds=${3:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-soak.XXXXXX")
sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT

"$build/sim/brindle-sim" --no-serial --tcp 127.0.0.1:0 >"$work/sim.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 50); do grep -q '^tcp ' "$work/sim.out" && break; sleep 0.1; done
address=$(awk '$1 == "tcp" {print $2}' "$work/sim.out")
host=${address%:*}
port=${address##*:}

run() { "$build/app/brindle" run socket --host "$host" --port "$port" "$@"; }
# The rate of a run's JSON, or of the summary that ends its JSON lines.
rate() {
    python3 -c 'import json, sys
text = sys.stdin.read().strip()
try:
    print(json.loads(text)["rate"])
except ValueError:
    print(json.loads(text.splitlines()[-1])["rate"])'
}
plain=() written=()
for i in $(seq "$rounds"); do
    for side in $([ $((i % 2)) -eq 1 ] && echo "plain written" || echo "written plain"); do
        if [ "$side" = plain ]; then
            plain+=("$(run --duration 5s --json -q | rate)")
        else
            written+=("$(run --duration 5s --interval 100ms --metrics "$work/rounds.prom" \
                --json-lines -q | rate)")
        fi
    done
done
python3 - "${plain[*]}" "${written[*]}" <<'PY'
import statistics, sys
plain, written = ([float(x) for x in a.split()] for a in sys.argv[1:3])
print(f"5 s runs, {len(plain)} rounds alternating:")
print(f"  plain                                  {' '.join(f'{x:.0f}' for x in plain)}  median {statistics.median(plain):.0f}/s")
print(f"  --interval 100ms --metrics --json-lines {' '.join(f'{x:.0f}' for x in written)}  median {statistics.median(written):.0f}/s")
print(f"  ratio of medians {statistics.median(written) / statistics.median(plain):.3f}")
PY
[ "$duration" = 0 ] && exit 0

"$build/app/brindle" run socket --host "$host" --port "$port" --duration "$duration" \
    --interval 10s --reconnect --metrics "$work/brindle.prom" --json -q >"$work/soak.json" &
pid=$!
echo "seconds,rss_kib,descriptors" >"$work/footprint.csv"
start=$SECONDS
while kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
    fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l)
    [ -n "$rss" ] && echo "$((SECONDS - start)),$rss,$fds" >>"$work/footprint.csv"
    sleep 10
done
wait "$pid" || true
"$build/app/brindle" run socket --host "$host" --port "$port" --duration 5s --json -q \
    >"$work/short.json"

python3 - "$work" <<'PY'
import csv, json, statistics, sys
work = sys.argv[1]
rows = [r for r in csv.DictReader(open(f"{work}/footprint.csv"))]
t = [int(r["seconds"]) for r in rows]
rss = [int(r["rss_kib"]) for r in rows]
fds = [int(r["descriptors"]) for r in rows]
print("footprint every 10 s (s, RSS KiB, descriptors):")
print("  " + "  ".join(f"{a}:{b}/{c}" for a, b, c in zip(t, rss, fds)))
tenth = max(1, len(rows) // 10)
first, last = rss[1:1 + tenth] or rss[:1], rss[-tenth:]
print(f"RSS first tenth {statistics.mean(first):.0f} KiB, last tenth {statistics.mean(last):.0f} KiB"
      f" ({(statistics.mean(last) / statistics.mean(first) - 1) * 100:+.2f}%)")
if len(t) > 2:
    print(f"RSS slope {statistics.linear_regression(t[1:], rss[1:]).slope * 3600:.1f} KiB/h; "
          f"descriptors {min(fds)} to {max(fds)}")
soak = json.load(open(f"{work}/soak.json"))
short = json.load(open(f"{work}/short.json"))
rates = [i["rate"] for i in soak["intervals"] if not i["partial"]]
median = statistics.median(rates)
print(f"intervals: {len(rates)}, median rate {median:.1f}/s, lowest {min(rates):.1f} "
      f"({min(rates) / median:.3f}x), highest {max(rates):.1f}; "
      f"below 0.9x: {sum(r < 0.9 * median for r in rates)}")
print(f"soak rate {soak['rate']:.1f}/s, p99 {soak['latency_us']['p99']} us; "
      f"5 s run {short['rate']:.1f}/s, p99 {short['latency_us']['p99']} us; "
      f"outages {soak['outages']['count']}")
PY
