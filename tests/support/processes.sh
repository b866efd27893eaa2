# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the test scripts: each process they start in the background
# goes into $pids, and all of them are ended when the script exits.
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT
