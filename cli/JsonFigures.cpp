// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonFigures.h"

#include "ReportFigures.h"

#include <QString>
#include <cmath>

// Turns figures and latency histograms into JSON values, and reads a report's histogram back. Both
// directions share a unit rule: nanoseconds in the histogram, microseconds in the JSON, so writing
// divides by 1000 and reading multiplies by it. Figures pass through Rounded, which makes what is
// not finite null, while counts are written whole. LatencyJson writes the two keys that
// LatencyFromJson reads, so a change to the names or units of one needs the same change in the
// other.
QJsonValue Rounded(double value, int decimals) {
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    // The nearest double to the figure as the text writes it, which JSON
    // then writes in its shortest form: 23400, not 23399.999999999996.
    return QString::number(value, 'f', decimals).toDouble();
}

// Only an empty optional becomes null here; a value of 0 is a figure and stays 0.
QJsonValue Rounded(std::optional<double> value, int decimals) {
    return value ? Rounded(*value, decimals) : QJsonValue(QJsonValue::Null);
}

namespace {

// Each figure null where nothing was recorded.
QJsonObject timesObject(const LatencyHistogram& latency, const PercentileList& percentiles) {
    const QJsonValue null(QJsonValue::Null);
    QJsonObject times;
    const bool hasTimes = latency.count() > 0;
    // The histogram's figures are asked for even when it is empty, but are then dropped for null.
    // The count below does not go through this, so an empty histogram still says 0.
    const auto time = [&](double ns) { return hasTimes ? Rounded(ns / 1000.0, 1) : null; };
    times[QStringLiteral("min")] = time(static_cast<double>(latency.min()));
    times[QStringLiteral("mean")] = time(latency.mean());
    for (const Percentile& p : percentiles)
        times[p.key] = time(static_cast<double>(latency.percentile(p.fraction)));
    times[QStringLiteral("max")] = time(static_cast<double>(latency.max()));
    times[QStringLiteral("stddev")] = time(latency.stddev());
    times[QStringLiteral("count")] = static_cast<double>(latency.count());
    return times;
}

} // namespace

// Null stands for the whole object here, whereas LatencyJson always writes the object and makes
// its times null one by one.
QJsonValue TimesJson(const LatencyHistogram& latency, const PercentileList& percentiles) {
    return latency.count() ? QJsonValue(timesObject(latency, percentiles))
                           : QJsonValue(QJsonValue::Null);
}

QJsonArray BucketsJson(const LatencyHistogram::Sparse& buckets, std::uint64_t maxNs) {
    QJsonArray array;
    // The last bucket has no upper bound of its own to give, so the largest value stands in for
    // it. Three decimals of a microsecond keep every nanosecond of a bound: 1234567 ns is written
    // as 1234.567.
    for (const auto& [b, n] : buckets.buckets)
        array.append(
            QJsonArray{Rounded(b == LatencyHistogram::BucketCount - 1
                                   ? static_cast<double>(maxNs) / 1000.0
                                   : static_cast<double>(LatencyHistogram::bucketHigh(b)) / 1000.0,
                               3),
                       qint64(n)});
    return array;
}

// The difference from an empty histogram is the whole histogram, in the sparse form that
// BucketsJson takes.
void LatencyJson(const LatencyHistogram& latency, const PercentileList& percentiles,
                 QJsonObject& report) {
    report[QStringLiteral("latency_us")] = timesObject(latency, percentiles);
    // The histogram itself, its buckets that hold anything, for comparing
    // and adding runs without their samples.
    report[QStringLiteral("latency_histogram_us")] =
        BucketsJson(latency.since(LatencyHistogram()), latency.max());
}

// The response times a report gives, as the histogram that gave them.
LatencyHistogram LatencyFromJson(const QJsonObject& report, FigureReader& reader) {
    LatencyHistogram::Reported reported;
    const QJsonObject times = report.value(u"latency_us").toObject();
    // Rounds to the nearest nanosecond rather than cutting off, since a decimal such as 1.001 has
    // no exact double and its product with 1000 may fall just below the whole number.
    const auto ns = [&](const QJsonValue& us, const QString& what) {
        return static_cast<std::uint64_t>(std::llround(reader.read(us, what, MostFigure) * 1000));
    };
    // A missing histogram gives an empty array and no buckets. A pair that is too short gives
    // undefined values from at(), which go to the reader like any other figure, with the name it
    // is to use for them.
    for (const QJsonValue& bucket : report.value(u"latency_histogram_us").toArray()) {
        const QJsonArray pair = bucket.toArray();
        reported.buckets.emplace_back(
            ns(pair.at(0), QStringLiteral("a histogram bucket's bound")),
            static_cast<std::uint64_t>(
                reader.read(pair.at(1), QStringLiteral("a histogram bucket's count"), MostCount)));
    }
    reported.min = ns(times.value(u"min"), QStringLiteral("latency_us.min"));
    reported.max = ns(times.value(u"max"), QStringLiteral("latency_us.max"));
    // Mean and deviation stay doubles, as they need not be whole nanoseconds. The times were
    // written with one decimal, so they come back to the nearest 100 ns: a minimum of 12345 ns is
    // written as 12.3 and read as 12300. The quantiles and the count in latency_us are not read.
    reported.mean =
        reader.read(times.value(u"mean"), QStringLiteral("latency_us.mean"), MostFigure) * 1000;
    reported.stddev =
        reader.read(times.value(u"stddev"), QStringLiteral("latency_us.stddev"), MostFigure) * 1000;
    return LatencyHistogram::Restored(reported);
}
