// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PercentileList.h"
#include "StreamLineWriter.h"
#include "measure/IntervalFigures.h"

#include <QJsonObject>
#include <cstdint>
#include <cstdio>
#include <vector>

// Each interval of a run as it ends: kept for the summary's JSON, and
// written as a line of a table, or as one JSON object on a line of its
// own, flushed, so that a run killed midway leaves every interval it
// finished. The lines are written by a thread of their own: an output that
// takes nothing for a while never holds up the run.
class IntervalReport final : public IntervalSink {
public:
    enum class Form { Kept, Table, JsonLines };
    // Each interval's response times are given as the quantiles of
    // `percentiles`; the table's rows are labelled in seconds with the
    // decimals that an interval of `intervalMs` needs.
    IntervalReport(Form form, std::FILE* out, std::int32_t intervalMs,
                   PercentileList percentiles = {});

    void intervalEnded(const IntervalFigures& figures, const ExchangeRecorder& run) override;

    const std::vector<IntervalFigures>& intervals() const { return m_intervals; }
    // Waits until every line so far is written; then what else goes to the
    // same output follows them.
    void drain() { m_writer.drain(); }
    // Lines left out because the output took none for too long.
    std::uint64_t leftOut() const { return m_writer.leftOut(); }

    // An interval under the JSON's names: start_s, end_s, exchanges, rate,
    // a quantile's key with _us for each of `percentiles` (p50_us, p999_us),
    // max_us (null with no exchange), timeouts, bad_replies, down_ms,
    // partial; and `withBuckets`, latency_histogram_us, as a run's.
    static QJsonObject Json(const IntervalFigures& figures, const PercentileList& percentiles,
                            bool withBuckets = false);

private:
    Form m_form;
    int m_labelDecimals;
    PercentileList m_percentiles;
    std::vector<IntervalFigures> m_intervals;
    StreamLineWriter m_writer;
};
