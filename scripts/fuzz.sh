#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a bounded time from the
# committed corpus. Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [JOBS]
# Fails when a target finds a crash, a leak or a broken invariant; the
# input that shows it is left in the run folder it prints.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
jobs=${2:-1}
"$root/scripts/install-deps.sh" clang libclang-rt-14-dev

build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DBRINDLE_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp"
runs=$(mktemp -d "${TMPDIR:-/tmp}/brindle-fuzz.XXXXXX")
echo "runs in $runs"
status=0
for target in box_numbers serial_receive socket_receive socket_recorded dio_records \
    pipelined_replies reply_checks command_words compare_json merge_json capture_size \
    capture_ring percentile_list serve_config \
    served_requests metrics_labels; do
    dir="$runs/$target"
    mkdir -p "$dir/corpus"
    cp "$root/fuzz/corpus/$target/"* "$dir/corpus/"
    if (cd "$dir" && "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
            -jobs="$jobs" -workers="$jobs" -artifact_prefix="$dir/" corpus >"$dir/log" 2>&1); then
        result=ok
    else
        result=FINDING
        status=1
    fi
    executed=$(cat "$dir"/log "$dir"/fuzz-*.log 2>/dev/null |
        awk '/stat::number_of_executed_units/ {n += $2} END {print n + 0}')
    printf '%-16s %12s inputs  %s\n' "$target" "$executed" "$result"
done
exit $status
