// SPDX-License-Identifier: GPL-3.0-or-later
#include "JsonFigures.h"

#include "ReportFigures.h"

#include <QString>
#include <cmath>

// Turns a latency histogram into JSON figures and a report's JSON back into a histogram. On the
// way out, nanoseconds become microseconds, rounded by Rounded(), and the buckets become pairs of
// bound and count. On the way in, BucketsFromJson() checks those pairs against each other and
// against the report's counts, and LatencyFromJson() then adds min, max, mean and stddev to
// rebuild the histogram. Both readers report faults through the FigureReader they are given, not
// through what they return, so a caller has to ask it for a failure before using the result.
QJsonValue Rounded(double value, int decimals) {
    if (!std::isfinite(value))
        return QJsonValue(QJsonValue::Null);
    // The nearest double to the figure as the text writes it, which JSON
    // then writes in its shortest form: 23400, not 23399.999999999996.
    return QString::number(value, 'f', decimals).toDouble();
}

// A value that is present still goes through the other overload, so one that is not finite ends as
// null too.
QJsonValue Rounded(std::optional<double> value, int decimals) {
    return value ? Rounded(*value, decimals) : QJsonValue(QJsonValue::Null);
}

namespace {

// Each figure null where nothing was recorded.
QJsonObject timesObject(const LatencyHistogram& latency, const PercentileList& percentiles) {
    const QJsonValue null(QJsonValue::Null);
    QJsonObject times;
    const bool hasTimes = latency.count() > 0;
    // The argument is worked out before this is called, so an empty histogram is still asked for
    // its min, mean and quantiles and the answers are dropped. With times, 1234567 ns becomes
    // 1234.6 us.
    const auto time = [&](double ns) { return hasTimes ? Rounded(ns / 1000.0, 1) : null; };
    times[QStringLiteral("min")] = time(static_cast<double>(latency.min()));
    times[QStringLiteral("mean")] = time(latency.mean());
    for (const Percentile& p : percentiles)
        times[p.key] = time(static_cast<double>(latency.percentile(p.fraction)));
    times[QStringLiteral("max")] = time(static_cast<double>(latency.max()));
    times[QStringLiteral("stddev")] = time(latency.stddev());
    // Not passed through `time`: an empty histogram gives 0 here, beside nulls for the rest.
    times[QStringLiteral("count")] = static_cast<double>(latency.count());
    return times;
}

} // namespace

// An empty histogram gives one null here, where LatencyJson() writes the whole object with null
// figures and a count of 0.
QJsonValue TimesJson(const LatencyHistogram& latency, const PercentileList& percentiles) {
    return latency.count() ? QJsonValue(timesObject(latency, percentiles))
                           : QJsonValue(QJsonValue::Null);
}

// Three decimals of a microsecond keep whole nanoseconds, so LatencyFromJson() gets the same bound
// back: a bound of 2047 ns with 12 replies is written [2.047, 12].
QJsonArray BucketsJson(const LatencyHistogram::Sparse& buckets, std::uint64_t maxNs) {
    QJsonArray array;
    for (const auto& [b, n] : buckets.buckets)
        array.append(
            QJsonArray{Rounded(b == LatencyHistogram::BucketCount - 1
                                   ? static_cast<double>(maxNs) / 1000.0
                                   : static_cast<double>(LatencyHistogram::bucketHigh(b)) / 1000.0,
                               3),
                       qint64(n)});
    return array;
}

// The difference from an empty histogram is all that `latency` holds, in the sparse form
// BucketsJson() takes.
void LatencyJson(const LatencyHistogram& latency, const PercentileList& percentiles,
                 QJsonObject& report) {
    report[QStringLiteral("latency_us")] = timesObject(latency, percentiles);
    // The histogram itself, its buckets that hold anything, for comparing
    // and adding runs without their samples.
    report[QStringLiteral("latency_histogram_us")] =
        BucketsJson(latency.since(LatencyHistogram()), latency.max());
}

// An empty result has two meanings: a fault, or a run that recorded nothing. Only reader.failure()
// tells them apart.
ReportedBuckets BucketsFromJson(const QJsonObject& report, FigureReader& reader) {
    if (!reader.failure().isEmpty())
        return {};
    const QString notOne = QStringLiteral("not a run's histogram");
    const QJsonValue histogram = report.value(u"latency_histogram_us");
    // A report without the key fails here as well, while an empty array passes and is then held to
    // a count of 0.
    if (!histogram.isArray()) {
        reader.refuse(QStringLiteral("has latency_histogram_us %1: %2")
                          .arg(CompactJson(histogram).left(40), notOne));
        return {};
    }
    ReportedBuckets buckets;
    std::uint64_t held = 0;
    for (const QJsonValue& entry : histogram.toArray()) {
        const QJsonArray pair = entry.toArray();
        if (!entry.isArray() || pair.size() != 2) {
            reader.refuse(QStringLiteral("has a latency_histogram_us entry %1, which is no pair "
                                         "[bound in us, count]: %2")
                              .arg(CompactJson(entry).left(40), notOne));
            return {};
        }
        const double upper =
            reader.read(pair[0], QStringLiteral("a histogram bucket's bound"), MostFigure);
        const auto n = static_cast<std::uint64_t>(
            reader.read(pair[1], QStringLiteral("a histogram bucket's count"), MostCount));
        // One look after both reads is enough, since the reader keeps its first failure.
        if (!reader.failure().isEmpty())
            return {};
        // (A run writes each bucket once, in the order of their bounds.)
        if (!buckets.empty() && upper <= buckets.back().first) {
            // Equal bounds are refused too: 2.047 after 2.047 would be one bucket written twice.
            reader.refuse(QStringLiteral("has a latency_histogram_us whose bounds do not rise (%1 "
                                         "after %2): %3")
                              .arg(upper)
                              .arg(buckets.back().first)
                              .arg(notOne));
            return {};
        }
        held += n; // (each at most 2^53, as held is before: no overflow)
        // Tested at each entry, not after the loop, as the addition above relies on it. It also
        // keeps `held` exact as a double for the comparison in `total`.
        if (held > static_cast<std::uint64_t>(MostCount)) {
            reader.refuse(QStringLiteral("has a latency_histogram_us of more than 2^53 replies: %1")
                              .arg(notOne));
            return {};
        }
        buckets.emplace_back(upper, n);
    }
    // The histogram holds every reply the run counted: its total is their
    // count, as the run wrote them.
    const auto total = [&](const QJsonValue& value, const QString& name) {
        const double counted = reader.read(value, name, MostCount);
        if (reader.failure().isEmpty() && counted != static_cast<double>(held))
            reader.refuse(QStringLiteral("has %1 %2 where its latency_histogram_us holds %3 "
                                         "replies: not a run's figures")
                              .arg(name, CompactJson(value), QString::number(held)));
    };
    total(report.value(u"count"), QStringLiteral("count"));
    const QJsonObject times = report.value(u"latency_us").toObject();
    // This count is compared only where the report gives it; a latency_us that is null reads as an
    // empty object and is passed over.
    if (times.contains(u"count"))
        total(times.value(u"count"), QStringLiteral("latency_us.count"));
    // A count that disagrees discards the buckets already gathered.
    return reader.failure().isEmpty() ? buckets : ReportedBuckets();
}

// The response times a report gives, as the histogram that gave them.
LatencyHistogram LatencyFromJson(const QJsonObject& report, FigureReader& reader) {
    LatencyHistogram::Reported reported;
    const QJsonObject times = report.value(u"latency_us").toObject();
    // Rounded, not cut off: 2.047 * 1000 may land just beside 2047 as a double, and cutting could
    // lose a nanosecond.
    const auto ns = [](double us) { return static_cast<std::uint64_t>(std::llround(us * 1000)); };
    const auto nsOf = [&](const QJsonValue& us, const QString& what) {
        return ns(reader.read(us, what, MostFigure));
    };
    for (const auto& [upper, n] : BucketsFromJson(report, reader))
        reported.buckets.emplace_back(ns(upper), n);
    // Written with one decimal of a microsecond, min and max come back to the nearest 100 ns:
    // 1234567 ns was written as 1234.6 and is read as 1234600.
    reported.min = nsOf(times.value(u"min"), QStringLiteral("latency_us.min"));
    reported.max = nsOf(times.value(u"max"), QStringLiteral("latency_us.max"));
    reported.mean =
        reader.read(times.value(u"mean"), QStringLiteral("latency_us.mean"), MostFigure) * 1000;
    reported.stddev =
        reader.read(times.value(u"stddev"), QStringLiteral("latency_us.stddev"), MostFigure) * 1000;
    // Reached even after a failed read, so the histogram means something only while the reader has
    // no failure.
    return LatencyHistogram::Restored(reported);
}
