// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonFigures.h"

#include <QString>
#include <cmath>

QJsonValue Rounded(double value, int decimals) {
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    // The nearest double to the figure as the text writes it, which JSON
    // then writes in its shortest form: 23400, not 23399.999999999996.
    return QString::number(value, 'f', decimals).toDouble();
}

QJsonValue Rounded(std::optional<double> value, int decimals) {
    return value ? Rounded(*value, decimals) : QJsonValue(QJsonValue::Null);
}
