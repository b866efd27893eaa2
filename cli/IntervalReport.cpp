// SPDX-License-Identifier: GPL-3.0-or-later
#include "IntervalReport.h"

#include "JsonFigures.h"

#include <QJsonDocument>
#include <QString>
#include <algorithm>

namespace {

double seconds(std::uint64_t ns) {
    return static_cast<double>(ns) / 1e9;
}
double micros(std::uint64_t ns) {
    return static_cast<double>(ns) / 1e3;
}

// A quantile's column in the table: its heading and two spaces before it,
// 10 at least, as the other columns.
int columnWidth(const Percentile& p) {
    // The 7 is the two spaces and the five characters of " (us)". A label of three characters just
    // fills the least width of 10; one of five, such as "p99.9", takes 12.
    return std::max(10, static_cast<int>(p.label.size()) + 7);
}

// The decimals that write every multiple of an interval of `intervalMs`
// in seconds as it is: 0.25 for 250 ms, 0.001 for 1 ms; one at least, as a
// table of seconds has.
int labelDecimals(std::int32_t intervalMs) {
    // Three decimals write any whole millisecond; each trailing zero of the interval saves one.
    // 250 becomes 25 and stops at 2 decimals; 1000 stops at 1 with 10 left over. The lower bound
    // also ends the loop for an interval of 0, which divides by ten for ever.
    int decimals = 3;
    for (; decimals > 1 && intervalMs % 10 == 0; --decimals)
        intervalMs /= 10;
    return decimals;
}

} // namespace

IntervalReport::IntervalReport(Form form, std::FILE* out, std::int32_t intervalMs,
                               PercentileList percentiles)
    : m_form(form), m_labelDecimals(labelDecimals(intervalMs)),
      m_percentiles(std::move(percentiles)), m_writer(out) {
    // A run of a day at one a second; more grows the list now and then.
    m_intervals.reserve(1024);
}

QJsonObject IntervalReport::Json(const IntervalFigures& f, const PercentileList& percentiles,
                                 bool withBuckets) {
    const QJsonValue null(QJsonValue::Null);
    // With no exchanges there is no time to give: null keeps an empty interval from reading as one
    // answered in 0 us.
    const auto time = [&](std::uint64_t ns) { return f.exchanges ? Rounded(micros(ns), 1) : null; };
    QJsonObject o{
        {QStringLiteral("start_s"), Rounded(seconds(f.startNs), 3)},
        {QStringLiteral("end_s"), Rounded(seconds(f.endNs), 3)},
        {QStringLiteral("exchanges"), qint64(f.exchanges)},
        {QStringLiteral("rate"), Rounded(f.rate(), 3)},
        {QStringLiteral("max_us"), time(f.maxNs)},
        {QStringLiteral("timeouts"), qint64(f.timeouts)},
        {QStringLiteral("bad_replies"), qint64(f.badReplies)},
        // The time of it that the device was lost.
        {QStringLiteral("down_ms"), Rounded(static_cast<double>(f.downNs) / 1e6, 1)},
        {QStringLiteral("partial"), f.partial},
    };
    // The names come from the percentiles' keys, so a key given twice leaves one member, the later
    // one's.
    for (const Percentile& p : percentiles)
        o[p.key + QStringLiteral("_us")] = time(f.percentileNs(p.fraction));
    if (withBuckets)
        o[QStringLiteral("latency_histogram_us")] = BucketsJson(f.latency, f.maxNs);
    return o;
}

// The figures are kept whatever the form, and before anything is written: the table's heading
// below relies on this one being counted already.
void IntervalReport::intervalEnded(const IntervalFigures& f, const ExchangeRecorder&) {
    m_intervals.push_back(f);
    if (m_form == Form::JsonLines) {
        // Compact JSON has no line breaks of its own, so the one appended ends the record and each
        // line can be parsed alone.
        QJsonObject line = Json(f, m_percentiles, true);
        line[QStringLiteral("type")] = QStringLiteral("interval");
        m_writer.post(QJsonDocument(line).toJson(QJsonDocument::Compact).append('\n'));
    } else if (m_form == Form::Table) {
        if (m_intervals.size() == 1) {
            QString header = QStringLiteral("interval (s)       exchanges      rate/s");
            // The width less the 5 characters of " (us)", which follow the padded label, so
            // heading and figures end in the same place.
            for (const Percentile& p : m_percentiles)
                header += QStringLiteral("%1 (us)").arg(p.label, columnWidth(p) - 5);
            header += QStringLiteral("  max (us)  time-outs  bad replies\n");
            m_writer.post(header.toUtf8());
        }
        const auto time = [&](std::uint64_t ns) {
            return f.exchanges ? QString::number(micros(ns), 'f', 1) : QStringLiteral("-");
        };
        // The start is set to the right and the end to the left, which keeps the dash in one
        // column: "    0.25-0.50    " for the second interval of 250 ms.
        QString row = QStringLiteral("%1-%2%3%4")
                          .arg(seconds(f.startNs), 8, 'f', m_labelDecimals)
                          .arg(seconds(f.endNs), -8, 'f', m_labelDecimals)
                          .arg(f.exchanges, 10)
                          .arg(f.rate(), 12, 'f', 1);
        for (const Percentile& p : m_percentiles)
            row += QStringLiteral("%1").arg(time(f.percentileNs(p.fraction)), columnWidth(p));
        // Widths 10, 11 and 13 are those of the last three headings with their two leading spaces.
        // The notes after them have no heading, and both can appear; a loss under half a
        // millisecond shows as "down 0 ms".
        row += QStringLiteral("%1%2%3%4\n")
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
