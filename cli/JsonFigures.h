// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PercentileList.h"
#include "measure/LatencyHistogram.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// A figure for the JSON, rounded as the text rounds it; null where it does
// not exist (not finite, or none).
QJsonValue Rounded(double value, int decimals);
QJsonValue Rounded(std::optional<double> value, int decimals);

// The response times into `report`: latency_us (min, mean, the quantiles
// of `percentiles`, max, stddev, count) and latency_histogram_us, the
// buckets that hold any.
void LatencyJson(const LatencyHistogram& latency, const PercentileList& percentiles,
                 QJsonObject& report);

// Times as latency_us gives them; null where nothing was recorded.
QJsonValue TimesJson(const LatencyHistogram& latency, const PercentileList& percentiles);

// Buckets as latency_histogram_us gives them: [the last value each holds in
// us, count], rising; the last bucket, which holds whatever is longer
// still, by `maxNs`, the largest value.
QJsonArray BucketsJson(const LatencyHistogram::Sparse& buckets, std::uint64_t maxNs);

class FigureReader;

// A histogram as latency_histogram_us gives it: [the last value each
// bucket holds in us, count], rising.
using ReportedBuckets = std::vector<std::pair<double, std::uint64_t>>;

// The latency_histogram_us of `report`, checked to be one a run writes:
// each entry a pair of figures, the bounds rising, and holding as many
// replies as the report's count and latency_us.count say (none, for a run
// that measured nothing). Read with `reader`, which keeps the first fault;
// after one, none.
ReportedBuckets BucketsFromJson(const QJsonObject& report, FigureReader& reader);

// The response times a report gives (latency_us and
// latency_histogram_us, as BucketsFromJson checks it), as the histogram
// that gave them; read with `reader`, which keeps the first figure that is
// not one.
LatencyHistogram LatencyFromJson(const QJsonObject& report, FigureReader& reader);
