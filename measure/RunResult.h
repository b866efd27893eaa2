// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>

// A finished run as a value: what the report shows, and what a caller may
// do more with.
struct RunResult {
    std::int32_t ticks = 0; // elapsed milliseconds, at least the measurement window
    std::int64_t count = 0; // exchanges completed, at least 1
    // The same time in ns of the monotonic clock, where the run's counter
    // reads one (a scripted run's); 0 where only the ticks are known (the
    // window's). A run of a few exchanges lasts less than a tick.
    std::uint64_t elapsedNs = 0;

    // Whether there is a time to give a rate over.
    bool timed() const { return elapsedNs > 0 || ticks > 0; }
    // Messages per second: Count / Ticks / 0.001 in double precision, or
    // over the ns where they are known.
    double rate() const {
        if (elapsedNs > 0)
            return static_cast<double>(count) * 1e9 / static_cast<double>(elapsedNs);
        return static_cast<double>(count) / static_cast<double>(ticks) / 0.001;
    }
};

// The report's first line, "Ticks: T, Count: C" and CR LF; it replaces what
// the messages box held.
QString ReportFirstLine(const RunResult& result);
// The report's second line, "Performance: R msg/sec", with no line break;
// it is added to the first.
QString ReportSecondLine(const RunResult& result);
// Both lines.
QString ReportText(const RunResult& result);

// The rate in the pattern "0.000": ASCII digits, no grouping, and the
// default locale's decimal separator.
QString FormatRate(double rate);
