// SPDX-License-Identifier: GPL-3.0-or-later
#include "IntervalReport.h"

#include "JsonFigures.h"

#include <QJsonDocument>
#include <QString>

namespace {

double seconds(std::uint64_t ns) {
    return static_cast<double>(ns) / 1e9;
}
double micros(std::uint64_t ns) {
    return static_cast<double>(ns) / 1e3;
}

} // namespace

IntervalReport::IntervalReport(Form form, std::FILE* out) : m_form(form), m_writer(out) {
    // A run of a day at one a second; more grows the list now and then.
    m_intervals.reserve(1024);
}

QJsonObject IntervalReport::Json(const IntervalFigures& f) {
    const QJsonValue null(QJsonValue::Null);
    const auto time = [&](std::uint64_t ns) { return f.exchanges ? Rounded(micros(ns), 1) : null; };
    return QJsonObject{
        {QStringLiteral("start_s"), Rounded(seconds(f.startNs), 3)},
        {QStringLiteral("end_s"), Rounded(seconds(f.endNs), 3)},
        {QStringLiteral("exchanges"), qint64(f.exchanges)},
        {QStringLiteral("rate"), Rounded(f.rate(), 3)},
        {QStringLiteral("p50_us"), time(f.p50Ns)},
        {QStringLiteral("p99_us"), time(f.p99Ns)},
        {QStringLiteral("p999_us"), time(f.p999Ns)},
        {QStringLiteral("max_us"), time(f.maxNs)},
        {QStringLiteral("timeouts"), qint64(f.timeouts)},
        {QStringLiteral("bad_replies"), qint64(f.badReplies)},
        // The time of it that the device was lost.
        {QStringLiteral("down_ms"), Rounded(static_cast<double>(f.downNs) / 1e6, 1)},
        {QStringLiteral("partial"), f.partial},
    };
}

void IntervalReport::intervalEnded(const IntervalFigures& f, const ExchangeRecorder&) {
    m_intervals.push_back(f);
    if (m_form == Form::JsonLines) {
        QJsonObject line = Json(f);
        line[QStringLiteral("type")] = QStringLiteral("interval");
        m_writer.post(QJsonDocument(line).toJson(QJsonDocument::Compact).append('\n'));
    } else if (m_form == Form::Table) {
        if (m_intervals.size() == 1)
            m_writer.post(QByteArrayLiteral("interval (s)       exchanges      rate/s  p50 (us)  "
                                            "p99 (us)  max (us)  time-outs  bad replies\n"));
        const auto time = [&](std::uint64_t ns) {
            return f.exchanges ? QString::number(micros(ns), 'f', 1) : QStringLiteral("-");
        };
        const QString row =
            QStringLiteral("%1-%2%3%4%5%6%7%8%9%10\n")
                .arg(seconds(f.startNs), 8, 'f', 1)
                .arg(seconds(f.endNs), -8, 'f', 1)
                .arg(f.exchanges, 10)
                .arg(f.rate(), 12, 'f', 1)
                .arg(time(f.p50Ns), 10)
                .arg(time(f.p99Ns), 10)
                .arg(time(f.maxNs), 10)
                .arg(f.timeouts, 11)
                .arg(f.badReplies, 13)
                .arg((f.partial ? QStringLiteral("  partial") : QString()) +
                     (f.downNs ? QStringLiteral("  down %1 ms")
                                     .arg(static_cast<double>(f.downNs) / 1e6, 0, 'f', 0)
                               : QString()));
        m_writer.post(row.toUtf8());
    }
}
