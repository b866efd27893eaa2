// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/RunEnd.h"

#include <QString>
#include <cstdint>

// The end of a run whose connection failed with the socket control's error
// `number`: refused, not answered, host not found, reset, or another
// failure; its message is the error's number as the window shows it.
RunEnd SocketFailure(std::int16_t number, const QString& description);
