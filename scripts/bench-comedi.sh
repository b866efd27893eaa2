#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The comedi port read beside the plainest C loop of comedi_dio_bitfield2
# (bench/plain/comedi-loop.c, a program of its own), in the
# kernel test's virtual machine with its three boards attached (an 8255 at
# an unused I/O port, one on QEMU's test device, the parallel port).
# Usage: scripts/bench-comedi.sh [ROUNDS]   (needs a build in build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-3}
# One processor: the guest's TSC is then a clock it can read cheaply, where
# with two it falls back to the emulated HPET and every clock read costs
# what a port read does.
BRINDLE_GUEST_CPUS=1 exec bash "$root/tests/kernel/guest.sh" "$root/build/kernel-test" sh -c "
    comedi_config /dev/comedi0 8255 0x300 &&
    comedi_config /dev/comedi1 8255 0xe0 &&
    comedi_config /dev/comedi2 comedi_parport 0x378 &&
    QT_QPA_PLATFORM=offscreen '$root/build/bench/brindle-bench' comedi --rounds $rounds"
