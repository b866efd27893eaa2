#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Brindle on real serial drivers, inside the kernel test's machine
# (tests/kernel/guest.sh): an FTDI USB adapter (ftdi_sio) and a 16550 UART
# (8250), wired to each other, one end measured and brindle-sim serving
# the other. What doctor says of each; the latency timer at 1 ms during a
# run and back as it was after it, a run that failed too; runs at 9600 and
# 115200 bit/s, ASCII and Modbus/RTU, each way, every request answered;
# framings a pseudo-terminal refuses, set as asked; RS-485 refused where
# the driver has none; and the adapter pulled out in the middle of a run,
# of a run that reconnects and of a scan.
# Usage (in the guest): tests/kernel/serial-lines.sh BRINDLE BRINDLE_SIM
set -euo pipefail
brindle=$1
sim=$2
work=$(mktemp -d)
adapter=/dev/ttyUSB0
uart=/dev/ttyS1
. "$(dirname "$0")/../support/processes.sh"
fail() {
    echo "serial-lines: $*" >&2
    exit 1
}
within() { # SECONDS COMMAND...: until COMMAND succeeds, for so long at most
    local tenths=$(($1 * 10))
    shift
    for _ in $(seq "$tenths"); do "$@" && return 0; sleep 0.1; done
    return 1
}
json() { jq -r "$2" "$1"; }
# A run's --json-lines FILE is read a line at a time, each line that is
# whole yet (fromjson?), into one value: jq 1.6 (Debian 12's) with -e exits
# 0 for an input that holds nothing yet, as a run's does before it begins,
# and judges a stream of values by its last one alone.
told() { jq -R -n "[inputs | fromjson? | select(has(\"end_s\"))] | $2" "$1"; }
# Whether FILE has told an interval with exchanges in it: the run is
# measuring.
exchanged() { [ "$(told "$1" 'any(.exchanges > 0)' 2>/dev/null)" = true ]; }
# The exchanges of the intervals FILE has told.
told_exchanges() { told "$1" 'map(.exchanges) | add // 0'; }
# Whether FILE has told an interval in which the device was lost a while.
told_outage() { [ "$(told "$1" 'any(.down_ms > 0)' 2>/dev/null)" = true ]; }
timer() { cat /sys/bus/usb-serial/devices/ttyUSB0/latency_timer; }
timer_is() { [ "$(timer)" = "$1" ]; }

# QEMU's monitor, on the guest's virtio port named "monitor": what it
# echoes is read and dropped, so that it never fills.
port=$(grep -l '^monitor$' /sys/class/virtio-ports/*/name) || fail "no monitor port"
exec 3<>"/dev/$(basename "$(dirname "$port")")"
cat <&3 >/dev/null &
pids+=($!)
monitor() { printf '%s\r\n' "$1" >&3; }
pull() { # the adapter out, and its device gone
    monitor "device_del adapter"
    within 60 test ! -e "$adapter" || fail "the adapter pulled out is still there"
}
plug() { # the adapter in again, and its device back
    monitor "device_add usb-serial,bus=xhci.0,chardev=adapter,id=adapter"
    within 60 test -e "$adapter" || fail "the adapter plugged in again did not come back"
}

# brindle-sim serving DEVICE with OPTIONS, until the next stop_peer.
peer=
start_peer() {
    local device=$1
    shift
    "$sim" --no-tcp --device "$device" "$@" >"$work/peer.out" 2>&1 &
    peer=$!
    pids+=("$peer")
    within 60 grep -q '^serial ' "$work/peer.out" || fail "brindle-sim on $device did not start"
}
stop_peer() {
    kill "$peer" 2>/dev/null || true
    wait "$peer" 2>/dev/null || true
}

# What doctor says of each line.
doctor_case() { # DEVICE EXPECTED-LINE...
    local device=$1
    shift
    "$brindle" doctor "$device" >"$work/doctor.out" 2>&1 ||
        fail "doctor $device failed: $(cat "$work/doctor.out")"
    for line in "$@"; do
        grep -qF -- "$line" "$work/doctor.out" ||
            fail "doctor $device does not say '$line': $(cat "$work/doctor.out")"
    done
}
doctor_case "$adapter" "driver          ftdi_sio" "usb             0403:6001" \
    "latency timer   1 ms (/sys/devices/" "/ttyUSB0/latency_timer)" "low latency     set" \
    "rs-485          not supported: Inappropriate ioctl for device"
doctor_case "$uart" "driver          serial" "low latency     set" "rs-485          off"
echo "serial-lines: doctor names ftdi_sio, 0403:6001 and the latency timer, and the 8250's line"

# The latency timer: 1 ms while a run goes, as it was once it is over,
# whether the run went well or failed (no one answers: every request times
# out).
before=$(timer)
start_peer "$uart"
"$brindle" run serial --device "$adapter" --duration 2s --quiet >/dev/null &
run=$!
pids+=("$run")
within 60 timer_is 1 || fail "the latency timer is $(timer) during a run, not 1"
wait "$run" || fail "the run for the latency timer failed"
[ "$(timer)" = "$before" ] || fail "the latency timer is $(timer) after a run, not $before"
stop_peer
"$brindle" run serial --device "$adapter" --duration 300ms --timeout 20ms --quiet >/dev/null 2>&1 &&
    fail "a run that no one answered succeeded"
[ "$(timer)" = "$before" ] || fail "the latency timer is $(timer) after a failed run, not $before"
# Its requests wait in the wire for the next to open the other end: read
# them away, so that the next peer answers only its own run's.
stty -F "$uart" raw -echo
timeout 1 cat "$uart" >/dev/null || true
echo "serial-lines: the latency timer is 1 ms during a run and $before again after it"

# Runs each way, at two speeds, in both protocols: each of the requests
# answered, and the line's limit in the report.
for way in "$adapter $uart" "$uart $adapter"; do
    read -r measured served <<<"$way"
    for baud in 9600 115200; do
        for protocol in ascii rtu; do
            start_peer "$served" --units 1
            "$brindle" run serial --device "$measured" --baud "$baud" --protocol "$protocol" \
                --count 40 --duration 20s --json --quiet >"$work/run.json" ||
                fail "$protocol at $baud through $measured failed"
            stop_peer
            case_name="$protocol at $baud bit/s through $measured"
            [ "$(json "$work/run.json" .count)" -eq 40 ] ||
                fail "$case_name: $(json "$work/run.json" .count) exchanges of 40"
            answered=$(sed -n 's/^answered //p' "$work/peer.out")
            [ "$answered" = 40 ] || fail "$case_name: the peer answered $answered requests of 40"
            [ "$(json "$work/run.json" '.timeouts + .bad_replies')" -eq 0 ] ||
                fail "$case_name: time-outs or bad replies"
            [ "$(json "$work/run.json" .line.bits_per_second)" -eq "$baud" ] ||
                fail "$case_name: the line limit is not of $baud bit/s"
            [ "$(json "$work/run.json" '.line.limit_per_s > 0')" = true ] ||
                fail "$case_name: no line limit in the report"
        done
    done
done
echo "serial-lines: ASCII and Modbus/RTU at 9600 and 115200 bit/s each way, every request answered"

# Framings a pseudo-terminal refuses, set on the line as asked (read back
# by stty while the run holds it), and the run going through them.
for device in "$adapter" "$uart"; do
    other=$([ "$device" = "$adapter" ] && echo "$uart" || echo "$adapter")
    for framing in "even 8 1 parenb -parodd cs8 -cstopb rtu" "odd 8 1 parenb parodd cs8 -cstopb rtu" \
        "even 7 1 parenb -parodd cs7 -cstopb ascii" "none 8 2 -parenb -parodd cs8 cstopb ascii"; do
        read -r parity bits stop want_parity want_odd want_size want_stop protocol <<<"$framing"
        start_peer "$other" --units 1
        # The run goes on until it is stopped, once its framing was read
        # back; the line's settings are as they were again after it.
        "$brindle" run serial --device "$device" --protocol "$protocol" --parity "$parity" \
            --data-bits "$bits" --stop-bits "$stop" --duration 120s --json-lines --quiet \
            >"$work/framed.json" &
        run=$!
        pids+=("$run")
        framed() {
            settings=$(stty -F "$device" -a) || return 1
            for flag in "$want_parity" "$want_odd" "$want_size" "$want_stop"; do
                grep -qE "(^| )$flag( |$)" <<<"$settings" || return 1
            done
        }
        within 60 framed ||
            fail "$device with --parity $parity --data-bits $bits --stop-bits $stop: not set as asked: $settings"
        # And exchanges made through it: an interval with some.
        within 60 exchanged "$work/framed.json" ||
            fail "$protocol $bits$parity$stop through $device made no exchange"
        kill -INT "$run"
        wait "$run" || fail "$protocol $bits$parity$stop through $device failed"
        stop_peer
        [ "$(tail -n 1 "$work/framed.json" | jq -r .count)" -gt 0 ] ||
            fail "$protocol $bits$parity$stop through $device has no figures: $(tail -n 1 "$work/framed.json")"
    done
done
echo "serial-lines: even, odd, 7 data bits and 2 stop bits set as asked on both, and Modbus/RTU at 8E1"

# RS-485: neither driver has it, and the run says so and uses no line.
for device in "$adapter" "$uart"; do
    status=0
    "$brindle" run serial --device "$device" --rs485 --duration 300ms >"$work/rs485.out" 2>&1 ||
        status=$?
    [ "$status" -ne 0 ] || fail "--rs485 on $device succeeded"
    grep -qF "$device does not take the RS-485 mode asked for: Inappropriate ioctl for device" \
        "$work/rs485.out" || fail "--rs485 on $device: $(cat "$work/rs485.out")"
done
echo "serial-lines: ftdi_sio and the 8250 both answer RS-485 with 'Inappropriate ioctl for device'"

# The adapter pulled out in the middle of a run: the run ends at once with
# its figures, and its status says so.
start_peer "$uart" --units 1
"$brindle" run serial --device "$adapter" --duration 600s --json-lines --quiet \
    >"$work/pulled.jsonl" 2>"$work/pulled.err" &
run=$!
pids+=("$run")
# Once the run holds the line and has told an interval with exchanges.
within 60 exchanged "$work/pulled.jsonl" || fail "the run to pull the adapter from made no exchange"
measured=$(told_exchanges "$work/pulled.jsonl")
[ "$measured" -gt 0 ] || fail "the adapter would be pulled out before the run told an exchange"
pull
within 60 bash -c "! kill -0 $run 2>/dev/null" || fail "the run goes on with its adapter pulled out"
status=0
wait "$run" || status=$?
tail -n 1 "$work/pulled.jsonl" >"$work/pulled.json"
[ "$status" -eq 2 ] || fail "the run whose adapter was pulled out ended with $status: $(cat "$work/pulled.err")"
[ "$(json "$work/pulled.json" .type)" = summary ] ||
    fail "the run whose adapter was pulled out ended with no summary: $(cat "$work/pulled.json" "$work/pulled.err")"
# What it had told before the pull is in its figures still.
[ "$(json "$work/pulled.json" '.count // 0')" -ge "$measured" ] ||
    fail "the run whose adapter was pulled out has lost figures: $measured exchanges told before, $(cat "$work/pulled.json" "$work/pulled.err")"
[ "$(json "$work/pulled.json" .completed)" = false ] || fail "the run whose adapter was pulled out completed"
plug

# With --reconnect it waits in an outage and goes on once the adapter is
# back at its path.
# Pulled once it measures, plugged in again once an interval told the
# outage, and stopped once an interval after that has exchanges again.
"$brindle" run serial --device "$adapter" --reconnect --duration 600s --json-lines --quiet \
    >"$work/back.jsonl" 2>"$work/back.err" &
run=$!
pids+=("$run")
within 60 exchanged "$work/back.jsonl" || fail "the run that reconnects made no exchange"
pull
within 60 told_outage "$work/back.jsonl" ||
    fail "the run whose adapter was pulled out told no outage: $(tail -n 2 "$work/back.jsonl")"
plug
back_again() {
    jq -s -e '[.[] | select(has("end_s"))] | (map(.down_ms > 0) | index(true)) as $down
              | $down != null and (.[$down + 1:] | any(.exchanges > 0 and .down_ms == 0))' \
        "$work/back.jsonl" >/dev/null 2>&1
}
within 60 back_again || fail "the run made no exchange once the adapter was back: $(cat "$work/back.err")"
kill -INT "$run"
wait "$run" || fail "the run that reconnected failed: $(cat "$work/back.err")"
stop_peer
tail -n 1 "$work/back.jsonl" >"$work/back.json"
[ "$(json "$work/back.json" .outages.count)" -ge 1 ] ||
    fail "the run that reconnected counted no outage: $(json "$work/back.json" .outages)"
[ "$(json "$work/back.json" '.outages.list[0].came_back')" = true ] ||
    fail "the run that reconnected did not come back: $(json "$work/back.json" .outages) $(cat "$work/back.err")"
echo "serial-lines: a pulled adapter ends a run with exit 2 and its figures; with --reconnect it comes back"

# A scan whose adapter is pulled out ends with exit 2 and what it found.
start_peer "$uart" --units 1
# The peer's speed first, so that the scan finds its unit before it is
# pulled out of the rest.
"$brindle" scan serial --device "$adapter" --baud 9600,1200,2400,4800,19200,38400,57600,115200 \
    --parity all --json >"$work/scan.json" 2>"$work/scan.err" &
scan=$!
pids+=("$scan")
within 60 grep -q '^answering$' "$work/peer.out" || fail "the scan's peer answered nothing"
pull
status=0
within 60 bash -c "! kill -0 $scan 2>/dev/null" || fail "the scan goes on with its adapter pulled out"
wait "$scan" || status=$?
stop_peer
plug
[ "$status" -eq 2 ] || fail "the scan whose adapter was pulled out ended with $status: $(cat "$work/scan.err")"
[ "$(json "$work/scan.json" '.found | length')" -ge 1 ] ||
    fail "the scan whose adapter was pulled out lost what it had found: $(cat "$work/scan.json")"
echo "serial-lines: a scan whose adapter is pulled out ends with exit 2 and its findings"
