// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonValue>
#include <optional>

// A figure for the JSON, rounded as the text rounds it; null where it does
// not exist (not finite, or none).
QJsonValue Rounded(double value, int decimals);
QJsonValue Rounded(std::optional<double> value, int decimals);
