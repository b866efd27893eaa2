#include "Measurement.h"

#include "platform/TickCounter.h"
#include "window/MessagesBox.h"

#include <QLocale>

void BeginMeasure(TestState& state, TickCounter& ticks) {
    const std::int32_t now = ticks.GetTickCount();
    state.Count = 0;
    state.StartTick = now;
    state.EndTick = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) +
                                              static_cast<std::uint32_t>(MeasureWindowMs));
}

QString FormatRate(double rate) {
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(rate, 'f', 3);
}

void ReportResult(TestState& state, std::int32_t now, MessagesBox& text1) {
    state.Ticks = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                            static_cast<std::uint32_t>(state.StartTick));
    text1.setText(QStringLiteral("Ticks: %1, Count: %2\r\n").arg(state.Ticks).arg(state.Count));
    const double rate = static_cast<double>(state.Count) / static_cast<double>(state.Ticks) / 0.001;
    text1.setText(text1.text() + QStringLiteral("Performance: ") + FormatRate(rate) +
                  QStringLiteral(" msg/sec"));
}
