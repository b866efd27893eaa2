// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

// Where a run's picture puts its marks: the arithmetic of the plot, kept
// apart from the painting so that it can be checked.

// Values, in microseconds, at which to mark a logarithmic time axis from
// `lo` to `hi`: 1, 2 and 5 of each decade where the range spans decades,
// evenly spaced round values where it spans less, so that a reader has at
// least three marks to read the data by.
std::vector<double> TimeTicks(double lo, double hi);

// For labels of the given left edges and widths, in pixels and in order
// from left to right, the row each goes in: the first row that has room
// for it, so that no two labels of one row overlap.
std::vector<int> LabelRows(const std::vector<int>& lefts, const std::vector<int>& widths,
                           int gap = 6);

// One step of the rate over a run.
struct RateStep {
    double start = 0; // seconds from the run's start
    double end = 0;
    double perSecond = 0;
    bool partial = false; // the last step, cut short by the run's end
};

// The rate in each step of the timeline, each exchange count over its
// step's own length: the last step is only as long as the run lasted into
// it, so that it reads as the rate it was and not as a drop; one shorter
// than a quarter of a step is left out.
std::vector<RateStep> RateSteps(const std::vector<std::uint32_t>& steps, std::uint64_t stepNs,
                                std::uint64_t elapsedNs);
