// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/LatencyHistogram.h"

#include <QJsonObject>
#include <QJsonValue>
#include <optional>

// A figure for the JSON, rounded as the text rounds it; null where it does
// not exist (not finite, or none).
QJsonValue Rounded(double value, int decimals);
QJsonValue Rounded(std::optional<double> value, int decimals);

// The quantiles a report gives, with their names in the JSON and the text.
struct Percentile {
    const char* key;
    const char* label;
    double fraction;
};
inline constexpr Percentile Percentiles[] = {
    {"p50", "p50", 0.50}, {"p90", "p90", 0.90}, {"p99", "p99", 0.99}, {"p999", "p99.9", 0.999}};

// The response times into `report`: latency_us (min, mean, the quantiles,
// max, stddev, count) and latency_histogram_us, the buckets that hold any.
void LatencyJson(const LatencyHistogram& latency, QJsonObject& report);

// Times as latency_us gives them; null where nothing was recorded.
QJsonValue TimesJson(const LatencyHistogram& latency);
