#include "Measurement.h"

#include "platform/TickCounter.h"
#include "window/MessagesBox.h"

#include <QLocale>

void BeginMeasure(TestState& state, TickCounter& ticks) {
    const std::int32_t now = ticks.GetTickCount();
    state.Count = 0;
    state.StartTick = now;
    state.EndTick = TickAfter(now, MeasureWindowMs);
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

void ReportResult(TestState& state, std::int32_t now, MessagesBox& text1) {
    state.Ticks = static_cast<std::int32_t>(ElapsedMs(state.StartTick, now));
    text1.setText(QStringLiteral("Ticks: %1, Count: %2\r\n").arg(state.Ticks).arg(state.Count));
    const double rate = static_cast<double>(state.Count) / static_cast<double>(state.Ticks) / 0.001;
    text1.setText(text1.text() + QStringLiteral("Performance: ") + FormatRate(rate) +
                  QStringLiteral(" msg/sec"));
}
