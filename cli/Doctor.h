// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunOptions.h"

// `brindle doctor DEVICE`: opens the device as a serial run does (asking
// for low latency unless told not to), reads what sysfs tells about what
// is behind it, prints the facts, the line's limit, the latency timer's
// cap and what to do about a timer that stayed high, and closes it again.
// Returns the exit status: 0 when nothing holds a request/reply loop below
// the line's limit, 1 when the latency timer does, 2 when the device
// cannot be opened.
int RunDoctor(const DoctorOptions& options);
