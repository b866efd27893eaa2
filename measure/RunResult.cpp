// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunResult.h"

#include <QLocale>

QString ReportFirstLine(const RunResult& result) {
    return QStringLiteral("Ticks: %1, Count: %2\r\n").arg(result.ticks).arg(result.count);
}

QString ReportSecondLine(const RunResult& result) {
    return QStringLiteral("Performance: ") + FormatRate(result.rate()) + QStringLiteral(" msg/sec");
}

QString ReportText(const RunResult& result) {
    return ReportFirstLine(result) + ReportSecondLine(result);
}

QString FormatRate(double rate) {
    // ASCII digits, as Ticks and Count are written, with the locale's own
    // separator: a locale with digits of its own would otherwise write the
    // rate in other digits than the line above it.
    QString text = QString::number(rate, 'f', 3);
    const qsizetype point = text.lastIndexOf(QLatin1Char('.'));
    if (point >= 0)
        text.replace(point, 1, QLocale().decimalPoint());
    return text;
}
