// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonFigures.h"

#include <QJsonArray>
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

namespace {

// Each figure null where nothing was recorded.
QJsonObject timesObject(const LatencyHistogram& latency) {
    const QJsonValue null(QJsonValue::Null);
    QJsonObject times;
    const bool hasTimes = latency.count() > 0;
    const auto time = [&](double ns) { return hasTimes ? Rounded(ns / 1000.0, 1) : null; };
    times[QStringLiteral("min")] = time(static_cast<double>(latency.min()));
    times[QStringLiteral("mean")] = time(latency.mean());
    for (const Percentile& p : Percentiles)
        times[QLatin1String(p.key)] = time(static_cast<double>(latency.percentile(p.fraction)));
    times[QStringLiteral("max")] = time(static_cast<double>(latency.max()));
    times[QStringLiteral("stddev")] = time(latency.stddev());
    times[QStringLiteral("count")] = static_cast<double>(latency.count());
    return times;
}

} // namespace

QJsonValue TimesJson(const LatencyHistogram& latency) {
    return latency.count() ? QJsonValue(timesObject(latency)) : QJsonValue(QJsonValue::Null);
}

void LatencyJson(const LatencyHistogram& latency, QJsonObject& report) {
    report[QStringLiteral("latency_us")] = timesObject(latency);
    // The histogram itself, its buckets that hold anything, for comparing
    // and adding runs without their samples: [upper bound in us, count].
    QJsonArray buckets;
    for (int b = 0; b < LatencyHistogram::BucketCount; ++b)
        if (const std::uint64_t n = latency.bucketCount(b))
            buckets.append(QJsonArray{
                Rounded(b == LatencyHistogram::BucketCount - 1
                            ? static_cast<double>(latency.max()) / 1000.0
                            : static_cast<double>(LatencyHistogram::bucketHigh(b)) / 1000.0,
                        3),
                qint64(n)});
    report[QStringLiteral("latency_histogram_us")] = buckets;
}
