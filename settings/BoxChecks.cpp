// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoxChecks.h"

#include "NumberReading.h"

// Range checks on the rounded number: "255.4" gives address 255 and "255.5" none, while an empty
// text reads as 0, an address but no port.
std::optional<std::int16_t> AcceptedAddress(const QString& text) {
    const auto address = ReadBoxInt16(text);
    if (!address || *address < 0 || *address > 255)
        return std::nullopt;
    return address;
}

std::optional<std::int32_t> AcceptedPort(const QString& text) {
    const auto port = ReadBoxInt32(text);
    if (!port || *port < 1 || *port > 65535)
        return std::nullopt;
    return port;
}
