// SPDX-License-Identifier: GPL-3.0-or-later
#include "Acceptance.h"

#include "measure/ExchangeRecorder.h"
#include "measure/RunResult.h"

namespace {

// A limit as the user wrote it: 1000000, not 1e+06.
QString limitText(double limit) {
    return QString::number(limit, 'g', 15);
}

} // namespace

QString ThresholdCheck::failureText() const {
    if (name == QLatin1String("min-rate"))
        return QStringLiteral("min-rate: %1 msg/sec is below %2")
            .arg(value, 0, 'f', 3)
            .arg(limitText(limit));
    if (name == QLatin1String("max-p99"))
        return QStringLiteral("max-p99: the 99th percentile, %1 ms, is above %2 ms")
            .arg(value, 0, 'f', 3)
            .arg(limitText(limit));
    return QStringLiteral("max-timeouts: %1 time-outs are more than %2")
        .arg(limitText(value), limitText(limit));
}

std::vector<ThresholdCheck> CheckThresholds(const Thresholds& thresholds, const RunResult& result,
                                            const ExchangeRecorder& recorder) {
    std::vector<ThresholdCheck> checks;
    if (thresholds.minRate) {
        const double rate = result.ticks > 0 ? result.rate() : 0.0;
        checks.push_back(
            {QStringLiteral("min-rate"), *thresholds.minRate, rate, rate >= *thresholds.minRate});
    }
    if (thresholds.maxP99Ms) {
        // With no exchange at all there is no response time that could hold.
        const double p99 = recorder.latency().count()
                               ? static_cast<double>(recorder.latency().percentile(0.99)) / 1e6
                               : 0.0;
        checks.push_back({QStringLiteral("max-p99"), *thresholds.maxP99Ms, p99,
                          recorder.latency().count() > 0 && p99 <= *thresholds.maxP99Ms});
    }
    if (thresholds.maxTimeouts) {
        const auto timeouts = static_cast<double>(recorder.timeouts());
        checks.push_back({QStringLiteral("max-timeouts"),
                          static_cast<double>(*thresholds.maxTimeouts), timeouts,
                          recorder.timeouts() <= *thresholds.maxTimeouts});
    }
    return checks;
}
