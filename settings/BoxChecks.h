// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// What the address and port boxes accept, read by the box number rule:
// an address from 0 to 255, a port from 1 to 65535. Empty when refused.
std::optional<std::int16_t> AcceptedAddress(const QString& text);
std::optional<std::int32_t> AcceptedPort(const QString& text);
