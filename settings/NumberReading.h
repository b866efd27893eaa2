// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// Reads the number that a box's text begins with: blanks, tabs and line
// feeds are ignored wherever they stand, an optional sign, digits with a
// point as the decimal separator whatever the locale; the number ends at
// the first character that cannot continue it, and a text without one
// reads as 0. The value is rounded to the nearest whole number, halves to
// the even one. Empty when the whole number does not fit the type.
std::optional<std::int16_t> ReadBoxInt16(const QString& text);
std::optional<std::int32_t> ReadBoxInt32(const QString& text);

// The number before rounding (infinite when it has too many digits).
double ReadBoxNumber(const QString& text);
