// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// One line of the command line's reports: the label in a column of its
// own, then the value.
inline QString ReportLine(const QString& label, const QString& value) {
    return label.leftJustified(16) + value + QLatin1Char('\n');
}
