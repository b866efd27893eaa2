// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <cstdint>

// A finished run as a value: what the report shows, and what a caller may
// do more with.
struct RunResult {
    std::int32_t ticks = 0; // elapsed milliseconds, at least the measurement window
    std::int64_t count = 0; // exchanges completed, at least 1

    // Messages per second: Count / Ticks / 0.001, in double precision.
    double rate() const { return static_cast<double>(count) / static_cast<double>(ticks) / 0.001; }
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
