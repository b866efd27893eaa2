// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/TestSettings.h"

// The most exchanges a second that a serial line allows the test at its
// speed and framing (10 bits a byte at 8N1, 11 at 8E1): the request's and
// the reply's bytes, and for Modbus/RTU the 3.5 character times of silence
// a module must keep after a request before it answers (1.75 ms above
// 19200 bit/s). Alone on its line the master does not wait out a silence:
// it counts the reply's bytes; on a bus it keeps one before each request
// too, and the units share the limit.
double SerialLineLimit(const SerialRun& run);

// The silence that ends a Modbus/RTU frame at `baud`, with characters of
// `bitsPerCharacter` bits, in seconds.
double RtuSilenceSeconds(std::int32_t baud, std::int32_t bitsPerCharacter);
