// SPDX-License-Identifier: GPL-3.0-or-later
#include "Acceptance.h"

#include "measure/ExchangeRecorder.h"
#include "measure/RunResult.h"

#include <cmath>

namespace {

// A limit as the user wrote it: 1000000, not 1e+06.
QString limitText(double limit) {
    // Fifteen significant digits are as many as a double keeps of any decimal, so 0.1 stays 0.1
    // and a count below 1e15 prints in full.
    return QString::number(limit, 'g', 15);
}

// Milliseconds in `unit`, with it: "800 us", "0.8 ms".
QString timeText(double ms, const QString& unit) {
    // Any unit not named here, an empty one included, leaves the figure in milliseconds. With
    // "us", 0.8 ms becomes 0.8 * 1e3, printed as "800 us".
    const double scale = unit == QLatin1String("ns")   ? 1e6
                         : unit == QLatin1String("us") ? 1e3
                         : unit == QLatin1String("s")  ? 1e-3
                                                       : 1.0;
    return limitText(ms * scale) + QLatin1Char(' ') + unit;
}

} // namespace

QString ThresholdCheck::failureText() const {
    // Of the checks CheckThresholds makes, only max-p99 can lack a value, and its branch tests for
    // that before it shows v.
    const double v = value.value_or(0);
    if (option == QLatin1String("min-rate"))
        return QStringLiteral("min-rate: %1 msg/sec is below %2")
            .arg(v, 0, 'f', 3)
            .arg(limitText(limit));
    // The measured time is rounded to a ten-thousandth of a millisecond, 100 ns, before its unit
    // is applied: 0.81234 ms shows as "812.3 us". The limit is shown unrounded.
    if (option == QLatin1String("max-p99"))
        return value ? QStringLiteral("max-p99: the 99th percentile, %1, is above %2")
                           .arg(timeText(std::round(v * 1e4) / 1e4, unit), timeText(limit, unit))
                     : QStringLiteral("max-p99: no exchange completed, so no response time "
                                      "holds %1")
                           .arg(timeText(limit, unit));
    if (option == QLatin1String("max-bad-replies"))
        return QStringLiteral("max-bad-replies: %1 bad replies are more than %2")
            .arg(limitText(v), limitText(limit));
    if (option == QLatin1String("max-outages"))
        return QStringLiteral("max-outages: %1 outages are more than %2")
            .arg(limitText(v), limitText(limit));
    // Every option not matched above ends here, so a new threshold needs its own branch before
    // this line or its failure would be told as time-outs.
    return QStringLiteral("max-timeouts: %1 time-outs are more than %2")
        .arg(limitText(v), limitText(limit));
}

std::vector<ThresholdCheck> CheckThresholds(const Thresholds& thresholds, const RunResult& result,
                                            const ExchangeRecorder& recorder) {
    // A whole run is judged by the same rules as one module: its tally and outage count go to the
    // overload below.
    return CheckThresholds(thresholds, result, recorder.tally(), recorder.outages().count);
}

// A threshold that was not given adds no entry, so an empty result means nothing was asked. Every
// limit is inclusive: a figure equal to it passes.
std::vector<ThresholdCheck> CheckThresholds(const Thresholds& thresholds, const RunResult& result,
                                            const ExchangeTally& recorder, std::uint64_t outages) {
    std::vector<ThresholdCheck> checks;
    if (thresholds.minRate) {
        // An untimed run counts as a rate of 0, which fails any minimum above 0.
        const double rate = result.timed() ? result.rate() : 0.0;
        checks.push_back({QStringLiteral("min-rate"), QStringLiteral("min_rate"),
                          *thresholds.minRate, rate, rate >= *thresholds.minRate, QString()});
    }
    if (thresholds.maxP99Ms) {
        // With no exchange at all there is no response time that could hold.
        std::optional<double> p99;
        // The percentile comes in nanoseconds and the limit is in milliseconds: 800000 becomes
        // 0.8.
        if (recorder.latency().count())
            p99 = static_cast<double>(recorder.latency().percentile(0.99)) / 1e6;
        // A missing percentile fails the check, whatever the limit, and is passed on empty so that
        // failureText can say that no exchange completed.
        checks.push_back({QStringLiteral("max-p99"), QStringLiteral("max_p99_ms"),
                          *thresholds.maxP99Ms, p99, p99 && *p99 <= *thresholds.maxP99Ms,
                          thresholds.maxP99Unit});
    }
    // For this and the other counts, the comparison uses the counts themselves; the doubles only
    // carry them to the report. A limit of 0 passes only when there were none.
    if (thresholds.maxTimeouts) {
        checks.push_back({QStringLiteral("max-timeouts"), QStringLiteral("max_timeouts"),
                          static_cast<double>(*thresholds.maxTimeouts),
                          static_cast<double>(recorder.timeouts()),
                          recorder.timeouts() <= *thresholds.maxTimeouts, QString()});
    }
    if (thresholds.maxBadReplies) {
        checks.push_back({QStringLiteral("max-bad-replies"), QStringLiteral("max_bad_replies"),
                          static_cast<double>(*thresholds.maxBadReplies),
                          static_cast<double>(recorder.badReplies()),
                          recorder.badReplies() <= *thresholds.maxBadReplies, QString()});
    }
    if (thresholds.maxOutages) {
        checks.push_back({QStringLiteral("max-outages"), QStringLiteral("max_outages"),
                          static_cast<double>(*thresholds.maxOutages), static_cast<double>(outages),
                          outages <= *thresholds.maxOutages, QString()});
    }
    return checks;
}

std::optional<QString> NothingMeasured(const RunResult& result, const ExchangeTally& recorder) {
    // This test has to come first: with 0 replies and 0 bad ones the next would hold too, and the
    // message would say that all 0 were bad.
    if (result.count == 0)
        return QStringLiteral("no reply came in the run (%1 time-outs)").arg(recorder.timeouts());
    // One good reply is enough to get past this: 5 bad of 5 is reported, 4 bad of 5 is not.
    if (recorder.badReplies() >= static_cast<std::uint64_t>(result.count))
        return QStringLiteral("no good reply came in the run: all %1 were bad").arg(result.count);
    return std::nullopt;
}
