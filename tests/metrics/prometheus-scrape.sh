#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `brindle serve` scraped by a real Prometheus server: two instances, each
# measuring two servers of a simulator of its own, scraped every second by
# Debian's prometheus on a loopback port with its data in WORK. What
# Prometheus has is checked against what the instances counted, and a
# simulator that is killed shows as down while its counters never go back.
# Usage: tests/metrics/prometheus-scrape.sh BRINDLE BRINDLE_SIM WORK
# Exits 77 (ctest's skip) with the reason when prometheus is not installed.
set -euo pipefail
brindle=$1
sim=$2
work=$(mkdir -p "$3" && cd "$3" && pwd)
rm -rf "${work:?}"/*

if ! command -v prometheus >/dev/null || ! command -v promtool >/dev/null; then
    # The test command installs it: under CI, which ran it, a failure.
    if [ "${CI:-}" = true ]; then
        echo "prometheus-scrape: Debian's prometheus package is not installed (the test command installs it)" >&2
        exit 1
    fi
    echo "prometheus-scrape: skipped: Debian's prometheus package is not installed" >&2
    exit 77
fi

. "$(dirname "$0")/../support/processes.sh"
fail() {
    echo "prometheus-scrape: $*" >&2
    for f in "$work"/*.err "$work"/prometheus.log; do
        [ -f "$f" ] && { echo "--- $f" >&2; tail -5 "$f" >&2; }
    done
    exit 1
}
# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
lines_in() { [ -f "$1" ] && [ "$(grep -c "$2" "$1")" -ge "$3" ]; }

# The simulators, two servers each; their addresses on standard output.
for s in a b; do
    "$sim" --no-serial --tcp 127.0.0.1:0 --tcp-count 2 >"$work/sim-$s.out" 2>"$work/sim-$s.err" &
    pids+=($!)
    eval "sim_$s=$!"
    wait_for 600 lines_in "$work/sim-$s.out" '^tcp ' 2 || fail "brindle-sim $s did not start"
done

# An instance for each, on a port of its own that it tells.
declare -A port
for s in a b; do
    targets=()
    while read -r _ address; do targets+=(--target "$address"); done <"$work/sim-$s.out"
    "$brindle" serve "${targets[@]}" --listen 127.0.0.1:0 --quiet \
        >"$work/serve-$s.out" 2>"$work/serve-$s.err" &
    pids+=($!)
    eval "serve_$s=$!"
    wait_for 600 lines_in "$work/serve-$s.err" '^brindle: serving http://127.0.0.1:' 1 ||
        fail "brindle serve $s did not tell where it serves"
    port[$s]=$(sed -n 's|^brindle: serving http://127.0.0.1:\([0-9]*\)/metrics$|\1|p' \
        "$work/serve-$s.err")
done

# GET of PATH on PORT: the status line, the headers, a blank line and the
# body, read to its length (the server keeps the connection open).
get() {
    local line length=0
    exec 3<>"/dev/tcp/127.0.0.1/$1"
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n' "$2" "${3:+$3$'\r\n'}" >&3
    while IFS= read -r line <&3; do
        line=${line%$'\r'}
        echo "$line"
        [ -z "$line" ] && break
        case "${line,,}" in content-length:*) length=${line#*: } ;; esac
    done
    [ "$length" -gt 0 ] && head -c "$length" <&3
    exec 3<&-
}
body() { get "$1" "$2" | sed '1,/^$/d'; }
status() { get "$1" "$2" | head -1; }

[ "$(status "${port[a]}" /-/healthy)" = "HTTP/1.1 200 OK" ] || fail "/-/healthy is not 200"
[ "$(status "${port[a]}" /nothing)" = "HTTP/1.1 404 Not Found" ] ||
    fail "an unknown path is not 404: $(status "${port[a]}" /nothing)"
body "${port[a]}" / | grep -qF "$(sed -n '1s/^tcp //p' "$work/sim-a.out")" ||
    fail "the page at / does not name the targets"
get "${port[a]}" /metrics | grep -qi '^content-type: text/plain; version=0.0.4' ||
    fail "/metrics is not in Prometheus's text format"
body "${port[a]}" /metrics >"$work/metrics-a.txt"
promtool check metrics <"$work/metrics-a.txt" || fail "promtool found faults in /metrics"
# OpenMetrics for a scraper that asks for it, as Prometheus does.
openmetrics='Accept: application/openmetrics-text;version=1.0.0,text/plain;version=0.0.4;q=0.5'
get "${port[a]}" /metrics "$openmetrics" >"$work/openmetrics-a.txt"
grep -qi '^content-type: application/openmetrics-text; version=1.0.0' "$work/openmetrics-a.txt" ||
    fail "/metrics is not OpenMetrics when asked: $(head -3 "$work/openmetrics-a.txt")"
[ "$(tail -1 "$work/openmetrics-a.txt")" = "# EOF" ] || fail "OpenMetrics does not end in # EOF"
grep -qx '# TYPE brindle_exchanges counter' "$work/openmetrics-a.txt" ||
    fail "OpenMetrics names a counter's family with its _total"

# Prometheus, scraping both every second.
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 1s
scrape_configs:
  - job_name: brindle
    static_configs:
      - targets: ['127.0.0.1:${port[a]}', '127.0.0.1:${port[b]}']
  # The multi-target pattern, as the README has it: each target of a asked
  # for at each scrape, within the scrape's time-out.
  - job_name: brindle-probe
    metrics_path: /probe
    params:
      duration: ['300ms']
    static_configs:
      - targets: [$(sed -n 's/^tcp \(.*\)/'"'"'\1'"'"'/p' "$work/sim-a.out" | paste -sd,)]
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: 127.0.0.1:${port[a]}
YAML
prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address=127.0.0.1:0 >"$work/prometheus.log" 2>&1 &
pids+=($!)
wait_for 600 grep -q 'msg="Listening on" address=127.0.0.1:' "$work/prometheus.log" ||
    fail "prometheus did not start"
prom=http://$(sed -n 's/.*msg="Listening on" address=\(127.0.0.1:[0-9]*\).*/\1/p' \
    "$work/prometheus.log" | head -1)

# The value of an instant query, or nothing for an empty result.
query() { promtool query instant "$prom" "$1" 2>/dev/null | sed -n 's/.* => \([0-9.e+]*\) @.*/\1/p'; }
is() { [ "$(query "$1")" = "$2" ]; }

wait_for 600 is 'count(up{job="brindle"} == 1)' 2 || fail "Prometheus did not reach both instances"
wait_for 600 is 'count(brindle_up{job="brindle"} == 1)' 4 ||
    fail "the four targets are not up: $(query 'count(brindle_up == 1)')"
wait_for 600 is 'count(brindle_exchanges_total{job="brindle"} > 0)' 4 ||
    fail "a target's counter did not grow"
wait_for 600 is 'count(probe_success{job="brindle-probe"} == 1)' 2 ||
    fail "the probes of a's two targets did not succeed: $(query 'count(probe_success == 1)')"
is 'count(up{job="brindle-probe"} == 1)' 2 || fail "a probe's scrape failed"
before=$(query 'sum(brindle_exchanges_total{job="brindle"})')

# A simulator goes: its two targets go down (in a scrape after the
# reconnection's own wait), the others stay up, no counter goes back.
kill "$sim_b"
wait_for 600 is 'count(brindle_up{job="brindle"} == 0)' 2 || fail "the killed simulator's targets are not down"
is 'count(brindle_up{job="brindle"} == 1)' 2 || fail "the other simulator's targets are not up"
# Counters that went back would show in a scrape after it: one where the
# others have counted more.
gone=$(query 'sum(brindle_exchanges_total{job="brindle"})')
greater() { awk -v a="$(query "$1")" -v b="$2" 'BEGIN { exit !(a > b) }'; }
wait_for 600 greater 'sum(brindle_exchanges_total{job="brindle"})' "$gone" ||
    fail "the other simulator's targets did not count on after it went"
is 'sum(resets(brindle_exchanges_total{job="brindle"}[1m]))' 0 || fail "a counter went back"
after=$(query 'sum(brindle_exchanges_total{job="brindle"})')
awk -v a="$after" -v b="$before" 'BEGIN { exit !(a >= b) }' ||
    fail "the sum of the counters went from $before to $after"

# Ended, each instance reports what it counted: no less than Prometheus saw.
# The one whose targets never came back says so in its exit status, as a
# run does.
kill -INT "$serve_a" "$serve_b"
for s in a:0 b:1; do
    eval "pid=\$serve_${s%:*}"
    status=0
    wait "$pid" || status=$?
    [ "$status" -eq "${s#*:}" ] ||
        fail "brindle serve ${s%:*} ended with exit status $status on SIGINT, not ${s#*:}"
done
grep -q "lost at .* and never came back" "$work/serve-b.err" ||
    fail "brindle serve b does not tell that its targets never came back"
counted=$(awk '$1 == "exchanges" {n += $2} END {print n}' "$work/serve-a.out" "$work/serve-b.out")
awk -v c="$counted" -v a="$after" 'BEGIN { exit !(c >= a && a > 0) }' ||
    fail "the instances counted $counted exchanges, Prometheus has $after"
echo "prometheus-scrape: $after exchanges scraped of the $counted counted"
