#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Brindle's serial rate beside the plainest master through the real ftdi_sio
# and 8250 drivers of the kernel test's virtual machine (bench/serial-lines.sh),
# with one processor: the guest's clock is then cheap to read.
# Usage: scripts/bench-serial-lines.sh [ROUNDS] [SECONDS]   (needs a build in build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
BRINDLE_GUEST_CPUS=1 exec bash "$root/tests/kernel/guest.sh" "$root/build/kernel-serial-bench" \
    bash "$root/bench/serial-lines.sh" "$root/build" "${1:-5}" "${2:-3}"
