// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LatencyHistogram.h"

#include <cstdint>
#include <vector>

// One interval of a recorded run: what completed from its start to its
// end, times from the run's start. The response times are of the
// exchanges that completed in it; they are 0 when none did.
struct IntervalFigures {
    std::uint64_t startNs = 0;
    std::uint64_t endNs = 0;
    std::uint64_t exchanges = 0;
    std::uint64_t timeouts = 0;
    std::uint64_t badReplies = 0;
    std::uint64_t downNs = 0; // the time of it that the device was lost (--reconnect)
    std::uint64_t maxNs = 0;
    // The response times of its exchanges, bucket by bucket: the quantiles
    // of any stretch of intervals are those of their buckets added up.
    LatencyHistogram::Sparse latency;
    bool partial = false; // the run ended before the interval's length passed

    // A quantile of its response times (0 to 1); 0 when none completed.
    std::uint64_t percentileNs(double fraction) const {
        return latency.percentile(fraction, maxNs);
    }

    double rate() const {
        return endNs > startNs
                   ? static_cast<double>(exchanges) * 1e9 / static_cast<double>(endNs - startNs)
                   : 0.0;
    }
};

class ExchangeRecorder;

// Told of each interval of a run as it ends, the last, partial one
// included, with the run's figures so far.
class IntervalSink {
public:
    virtual ~IntervalSink() = default;
    virtual void intervalEnded(const IntervalFigures& figures, const ExchangeRecorder& run) = 0;
};

// Tells each of its sinks, in order.
class IntervalSinks final : public IntervalSink {
public:
    void add(IntervalSink& sink) { m_sinks.push_back(&sink); }
    void intervalEnded(const IntervalFigures& figures, const ExchangeRecorder& run) override {
        for (IntervalSink* sink : m_sinks)
            sink->intervalEnded(figures, run);
    }

private:
    std::vector<IntervalSink*> m_sinks;
};
