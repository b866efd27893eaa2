// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeclaredOption.h"
#include "settings/ScanSettings.h"
#include "settings/TestSettings.h"

#include <span>

// The serial line's options, --baud, --parity, --data-bits, --stop-bits,
// --protocol, --address and --keep-latency, with --rs485 and its delays,
// read into a run's line (the address as the window's box takes it), with
// the rules between them: Modbus/RTU's framing, the address of ASCII
// alone.
OptionCheck ReadLineOptions(const QCommandLineParser& parser, SerialRun& serial);
QList<QCommandLineOption> LineOptions();

// --rs485, --rts-delay-before and --rts-delay-after, for what has a line
// to ask the kernel's RS-485 mode of.
std::span<const OptionOf<SerialScan>> ScanRs485Declarations();
