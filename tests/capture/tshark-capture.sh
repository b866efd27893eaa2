#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The captures of `brindle run socket --capture` and `brindle run serial
# --capture`, read by Debian's tshark: with the Modbus/TCP dissector a run
# of one target and a fleet on two loops give exactly the exchanges the run
# counted, every request that timed out is there with no reply, a garbling
# server's bytes are there as they came, nothing is malformed, a capture
# turned over into a ring of files has each one readable, the newest
# ending with the run's last request, and a killed soak's capture is read
# as far as it was written; a Modbus/RTU bus
# decodes with good CRCs, each unit's replies as many as it counted, and an
# exception reply shows as one; an ASCII line has its commands and replies
# with their direction; no exchange is longer on a capture of the loopback
# than by the run's own clock.
# Usage: tests/capture/tshark-capture.sh BRINDLE BRINDLE_SIM WORK
# Exits 77 (ctest's skip) with the reason when tshark is not installed.
set -euo pipefail
brindle=$1
sim=$2
work=$(mkdir -p "$3" && cd "$3" && pwd)
rm -rf "${work:?}"/*

if ! command -v tshark >/dev/null; then
    # The test command installs it: under CI, which ran it, a failure.
    if [ "${CI:-}" = true ]; then
        echo "tshark-capture: Debian's tshark package is not installed (the test command installs it)" >&2
        exit 1
    fi
    echo "tshark-capture: skipped: Debian's tshark package is not installed" >&2
    exit 77
fi
# tshark's own settings stay out of it: a home of its own.
export HOME=$work/home
mkdir -p "$HOME"

. "$(dirname "$0")/../support/processes.sh"
fail() {
    echo "tshark-capture: $*" >&2
    exit 1
}
wait_for_lines() { # FILE N: until FILE has N lines, 60 s at most
    for _ in $(seq 600); do
        [ -f "$1" ] && [ "$(grep -c '^tcp ' "$1")" -ge "$2" ] && return 0
        sleep 0.1
    done
    return 1
}
# A simulator of two servers with these options; its ports in $ports.
start_sim() {
    local name=$1
    shift
    "$sim" --no-serial --tcp 127.0.0.1:0 --tcp-count 2 "$@" >"$work/$name.out" 2>&1 &
    pids+=($!)
    wait_for_lines "$work/$name.out" 2 || fail "brindle-sim $name did not start"
    ports=$(sed -n 's/^tcp 127.0.0.1:\([0-9]*\)$/\1/p' "$work/$name.out" | paste -sd,)
}
# tshark's count of the Modbus/TCP frames of FILE on PORTS, in the packets
# that match FILTER, that have FIELD (a packet may carry several frames):
# replies paired with their request unless told otherwise.
count() {
    tshark -r "$1" -o "mbtcp.tcp.port:$2" -Y "$3" -T fields -e "${4:-modbus.response_time}" \
        2>/dev/null | tr ',' '\n' | grep -c . || true
}
json() { jq -r "$2" "$1"; }

start_sim good
good=$ports
first=${good%%,*}
second=${good##*,}

# One target: each reply is paired with its request, and each exchange
# is there once.
"$brindle" run socket --host 127.0.0.1 --port "$first" --duration 1s --capture "$work/one.pcap" \
    --json >"$work/one.json" || fail "the run of one target failed"
n=$(json "$work/one.json" .count)
[ "$n" -gt 100 ] || fail "the run of one target made $n exchanges"
replies=$(count "$work/one.pcap" "$good" modbus.response_time)
[ "$replies" -eq "$n" ] || fail "tshark paired $replies replies, the run counted $n exchanges"
queries=$(count "$work/one.pcap" "$good" "tcp.dstport == $first" mbtcp.trans_id)
[ "$queries" -eq "$n" ] || fail "tshark found $queries requests, the run counted $n"
[ "$(count "$work/one.pcap" "$good" '_ws.malformed || _ws.expert.severity >= error' frame.number)" -eq 0 ] ||
    fail "the capture of one target has malformed packets"

# A fleet: two targets, four in flight each, on two loops.
"$brindle" run socket --target "127.0.0.1:$first" --target "127.0.0.1:$second" --in-flight 4 \
    --loops 2 --duration 1s --capture "$work/fleet.pcap" --json >"$work/fleet.json" ||
    fail "the fleet's run failed"
n=$(json "$work/fleet.json" .count)
# A reply read after its loop's time was up is on the wire but in no
# figure: at most the requests in flight at the end (4 a target).
for port in "$first" "$second"; do
    own=$(json "$work/fleet.json" ".targets[] | select(.target == \"127.0.0.1:$port\") | .count")
    theirs=$(count "$work/fleet.pcap" "$good" "modbus.response_time && tcp.srcport == $port")
    [ "$theirs" -ge "$own" ] && [ "$theirs" -le $((own + 4)) ] ||
        fail "127.0.0.1:$port: tshark paired $theirs replies, the run counted $own"
done
[ "$(count "$work/fleet.pcap" "$good" '_ws.malformed || _ws.expert.severity >= error' frame.number)" -eq 0 ] ||
    fail "the fleet's capture has malformed packets"

# A capture turned over into a ring of three files of 64 kB: each a pcap
# that tshark reads whole, within its size (or a packet), none beyond the
# ring; the newest ends with the run's last request, and each older one
# with the request before the first of the next.
"$brindle" run socket --host 127.0.0.1 --port "$first" --duration 1s --capture "$work/last.pcap" \
    --capture-limit 64k --capture-files 3 --json >"$work/last.json" ||
    fail "the run with a capture limit failed"
[ ! -e "$work/last.pcap.3" ] || fail "the ring of 3 files has a fourth"
# The identifier's bytes are written low first: tshark reads them swapped.
swapped() { echo $(((($1 & 255) << 8) | (($1 >> 8) & 255))); }
requests() { # FILE: the transaction identifiers of its requests, in order
    tshark -r "$1" -o "mbtcp.tcp.port:$good" -Y "tcp.dstport == $first" -T fields \
        -e mbtcp.trans_id 2>/dev/null | tr ',' '\n' | grep .
}
later=
for file in "$work/last.pcap" "$work/last.pcap.1" "$work/last.pcap.2"; do
    [ -f "$file" ] || fail "the ring has no $(basename "$file")"
    size=$(stat -c %s "$file")
    [ "$size" -le $((64000 + 65535 + 16)) ] || fail "$(basename "$file") has $size bytes"
    tshark -r "$file" >/dev/null 2>"$work/ring.err" ||
        fail "tshark cannot read $(basename "$file"): $(cat "$work/ring.err")"
    [ "$(count "$file" "$good" '_ws.malformed || _ws.expert.severity >= error' frame.number)" -eq 0 ] ||
        fail "$(basename "$file") has malformed packets"
    if [ -n "$later" ]; then
        # Consecutive across the turn: nothing lost between the files.
        next=$(swapped "$(requests "$later" | head -1)")
        own=$(swapped "$(requests "$file" | tail -1)")
        [ $(((own + 1) % 65536)) -eq "$next" ] ||
            fail "$(basename "$file") ends with request $own, the next file begins with $next"
    fi
    later=$file
done
n=$(json "$work/last.json" .count)
last=$(requests "$work/last.pcap" | tail -1)
[ "$last" = "$(swapped $(((n - 1) % 65536)))" ] || [ "$last" = "$(swapped $((n % 65536)))" ] ||
    fail "the ring's newest file ends with request $last, not the last of $n"

# A soak that is killed: its capture is there as far as it was written,
# each packet whole, and no temporary file is left beside it.
mkdir "$work/killed"
"$brindle" run socket --host 127.0.0.1 --port "$first" --duration 60s \
    --capture "$work/killed/soak.pcap" -q >/dev/null 2>&1 &
soak=$!
pids+=("$soak")
for _ in $(seq 600); do
    [ "$(stat -c %s "$work/killed/soak.pcap" 2>/dev/null || echo 0)" -ge 200000 ] && break
    sleep 0.1
done
[ "$(stat -c %s "$work/killed/soak.pcap" 2>/dev/null || echo 0)" -ge 200000 ] ||
    fail "the soak's capture did not grow"
kill -KILL "$soak"
wait "$soak" 2>/dev/null || true
[ -z "$(ls -A "$work/killed" | grep -v '^soak.pcap$')" ] ||
    fail "a killed soak left $(ls -A "$work/killed" | grep -v '^soak.pcap$')"
read_back=$(count "$work/killed/soak.pcap" "$good" "tcp.dstport == $first" mbtcp.trans_id)
[ "$read_back" -gt 1000 ] || fail "tshark reads $read_back requests in the killed soak's capture"
[ "$(count "$work/killed/soak.pcap" "$good" '_ws.malformed' frame.number)" -eq 0 ] ||
    fail "the killed soak's capture has malformed packets"

# A unit that never answers: its time-outs are requests with no reply.
start_sim gateway --gateway-units 1,2 --unit-fault 2=silent
gateway=${ports%%,*}
"$brindle" run socket --host 127.0.0.1 --port "$gateway" --unit 1,2 --timeout 50ms --duration 1s \
    --capture "$work/silent.pcap" --json >"$work/silent.json" || true
n=$(json "$work/silent.json" .count)
timeouts=$(json "$work/silent.json" .timeouts)
[ "$timeouts" -gt 0 ] || fail "the silent unit timed out $timeouts times"
queries=$(count "$work/silent.pcap" "$ports" "tcp.dstport == $gateway" mbtcp.trans_id)
replies=$(count "$work/silent.pcap" "$ports" modbus.response_time)
[ "$replies" -eq "$n" ] || fail "tshark paired $replies replies, the run counted $n exchanges"
# The last request may be out when the run ends: neither answered nor timed out.
[ "$queries" -ge $((n + timeouts)) ] && [ "$queries" -le $((n + timeouts + 1)) ] ||
    fail "tshark found $queries requests for $n exchanges and $timeouts time-outs"
unanswered=$(count "$work/silent.pcap" "$ports" "mbtcp.unit_id == 2 && tcp.srcport == $gateway" \
    frame.number)
[ "$unanswered" -eq 0 ] || fail "the silent unit has $unanswered replies in the capture"

# A server that answers garbage: what came is in the capture as it came.
start_sim garbage --fault garbage
garbage=${ports%%,*}
"$brindle" run socket --host 127.0.0.1 --port "$garbage" --duration 500ms \
    --capture "$work/garbage.pcap" --json >"$work/garbage.json" || true
bad=$(json "$work/garbage.json" .bad_replies)
[ "$bad" -gt 0 ] || fail "the garbling server gave $bad bad replies"
came=$(tshark -r "$work/garbage.pcap" -Y "tcp.srcport == $garbage && tcp.len > 0" \
    -T fields -e tcp.len 2>/dev/null | awk '{n += $1} END {print n + 0}')
[ "$came" -gt 0 ] || fail "no byte of the garbling server is in the capture"

# A Modbus/RTU bus of two units and one that is not there, read as the
# README tells tshark to: a user link type whose first byte is the
# direction, 0 sent and 1 received, before a Modbus/RTU frame.
rtu='uat:user_dlts:"User 0 (DLT=147)","mbrtu","1","","0",""'
"$sim" --no-tcp --units 1,2 >"$work/line.out" 2>&1 &
pids+=($!)
for _ in $(seq 600); do grep -q '^serial ' "$work/line.out" && break; sleep 0.1; done
line=$(sed -n 's/^serial //p' "$work/line.out")
[ -n "$line" ] || fail "brindle-sim's serial line did not start"
"$brindle" run serial --device "$line" --protocol rtu --unit 1,2,3 --timeout 50ms --duration 1s \
    --capture "$work/bus.pcap" --json >"$work/bus.json" || true
frames() { # FILTER FIELD [CAPTURE]: the values of FIELD in the frames of the bus capture
    # (or of CAPTURE) that match FILTER
    tshark -r "${3:-$work/bus.pcap}" -o "$rtu" -o mbrtu.crc_verification:TRUE -Y "$1" -T fields \
        -e "$2" 2>/dev/null
}
for unit in 1 2 3; do
    own=$(json "$work/bus.json" ".targets[] | select(.target == \"unit $unit\") | .count")
    replies=$(frames "frame[0] == 1 && mbrtu.unit_id == $unit" mbrtu.unit_id | grep -c . || true)
    [ "$replies" -eq "$own" ] || fail "unit $unit: $replies replies in the capture, $own counted"
done
[ "$(json "$work/bus.json" '.targets[] | select(.target == "unit 3") | .timeouts')" -gt 0 ] ||
    fail "the unit that is not there did not time out"
asked=$(frames "frame[0] == 0 && mbrtu.unit_id == 3" mbrtu.unit_id | grep -c . || true)
[ "$asked" -gt 0 ] || fail "the requests to the unit that is not there are not in the capture"
[ -z "$(frames 'frame[0] == 1' mbrtu.crc16.status | grep -v '^1$')" ] ||
    fail "a reply in the bus capture has a bad CRC"

# Exception replies (the inputs asked for are not there) are shown as
# such, as many as the run counted.
"$brindle" run serial --device "$line" --protocol rtu --unit 1 --start 65000 --duration 300ms \
    --capture "$work/exception.pcap" --json >"$work/exception.json" || true
counted=$(json "$work/exception.json" '.exception_codes["2"] // 0')
[ "$counted" -gt 0 ] || fail "the run counted no exception reply"
shown=$(frames 'frame[0] == 1 && modbus.exception_code == 2' modbus.exception_code \
    "$work/exception.pcap" | grep -c . || true)
[ "$shown" -eq "$counted" ] || fail "tshark shows $shown exception replies, the run counted $counted"

# ASCII: each command and each reply, with its direction.
"$brindle" run serial --device "$line" --protocol ascii --duration 500ms \
    --capture "$work/ascii.pcap" --json >"$work/ascii.json" || fail "the ASCII run failed"
n=$(json "$work/ascii.json" .count)
sent=$(tshark -r "$work/ascii.pcap" -Y 'frame[0] == 0' -T fields -e data 2>/dev/null)
came=$(tshark -r "$work/ascii.pcap" -Y 'frame[0] == 1' 2>/dev/null | wc -l)
[ "$came" -eq "$n" ] || fail "the ASCII capture has $came replies, the run counted $n"
[ "$(head -1 <<<"$sent")" = "00243031360d" ] ||
    fail "the ASCII capture's first command is $(head -1 <<<"$sent"), not 0 and \$016\\r"

# A capture of the loopback (only root may capture there) against the run's
# own response times, exchange by exchange: a request's transaction
# identifier is its exchange's number less one (the run's count stays below
# 65536, so each is one exchange's). The capture takes each request after
# the run's clock was read for it and each reply before the run could read
# it, so no exchange is longer on the loopback than by the run's clock (to
# a microsecond of the capture's times); and no time of the kernel's
# (request leaving to reply arriving) is longer than the run's own. How
# close the kernel's times come to the loopback's is a measurement, made
# by bench/kernel-stamps-wire.sh.
if dumpcap -D 2>/dev/null | grep -qw lo; then
    dumpcap -q -i lo -f "tcp port $first" -w "$work/loopback.pcapng" 2>"$work/dumpcap.err" &
    dumpcap_pid=$!
    pids+=("$dumpcap_pid")
    for _ in $(seq 600); do grep -q "^File: " "$work/dumpcap.err" && break; sleep 0.1; done
    # (Exchanges made before it captures, or after it stops, are in no
    # pair: only those in both are compared.)
    "$brindle" run socket --host 127.0.0.1 --port "$first" --count 20000 \
        --samples "$work/kernel.csv" --json >"$work/kernel.json" ||
        fail "the run beside the loopback's capture failed"
    kill -INT "$dumpcap_pid"
    wait "$dumpcap_pid" || true
    tshark -r "$work/loopback.pcapng" -o "mbtcp.tcp.port:$first" -Y modbus.response_time \
        -T fields -e mbtcp.trans_id -e modbus.response_time >"$work/loopback.times" 2>/dev/null
    # PAIRED LONGER: the exchanges in both, and those longer on the loopback.
    read -r paired longer < <(awk -F '[,\t]' '
        NR == FNR { if (FNR > 1 && $4 == "ok") own[$1] = $3; next }
        { id = ($1 % 256) * 256 + int($1 / 256); k = id + 1 }
        k in own {
            n++
            if ($2 * 1e6 > own[k] + 1 && !bad++)
                print "exchange " k ": " $2 * 1e6 " us on the loopback, " own[k] " us" >"/dev/stderr"
        }
        END { print n + 0, bad + 0 }' "$work/kernel.csv" "$work/loopback.times")
    [ "$paired" -gt 0 ] || fail "no exchange of the run is paired in the loopback's capture"
    [ "$longer" -eq 0 ] ||
        fail "$longer of $paired exchanges are longer on the loopback than by the run's clock"
    stamped=$(json "$work/kernel.json" .kernel_latency_us.count)
    [ "$stamped" -gt 0 ] || fail "the kernel stamped no exchange"
    awk -v k="$(json "$work/kernel.json" .kernel_latency_us.max)" \
        -v o="$(json "$work/kernel.json" .latency_us.max)" 'BEGIN {exit !(k <= o)}' ||
        fail "a time of the kernel's is longer than the run's longest"
    echo "tshark-capture: $paired exchanges on the loopback, none longer than by the run's clock"
else
    echo "tshark-capture: not compared with the loopback: dumpcap may not capture there" >&2
fi

echo "tshark-capture: the captures agree with the runs"
