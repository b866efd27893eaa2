// SPDX-License-Identifier: GPL-3.0-or-later
#include "PlotLayout.h"

#include <algorithm>
#include <cmath>

namespace {

// A round step for about `parts` divisions of `range`: 1, 2 or 5 of a power of ten.
double roundStep(double range, int parts) {
    const double raw = range / parts;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double m : {1.0, 2.0, 5.0})
        if (raw <= m * power)
            return m * power;
    return 10 * power;
}

} // namespace

std::vector<double> TimeTicks(double lo, double hi) {
    std::vector<double> ticks;
    if (!(lo > 0) || !(hi > lo))
        return ticks;
    for (double decade = std::pow(10.0, std::floor(std::log10(lo))); decade <= hi; decade *= 10)
        for (const double m : {1.0, 2.0, 5.0})
            if (decade * m >= lo && decade * m <= hi)
                ticks.push_back(decade * m);
    if (ticks.size() >= 3)
        return ticks;
    // A narrow range: round values spaced evenly across it.
    ticks.clear();
    const double step = roundStep(hi - lo, 6);
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
        ticks.push_back(v);
    return ticks;
}

std::vector<int> LabelRows(const std::vector<int>& lefts, const std::vector<int>& widths, int gap) {
    std::vector<int> rows(lefts.size());
    std::vector<int> rowEnds; // the right edge of each row's last label
    for (std::size_t i = 0; i < lefts.size(); ++i) {
        std::size_t row = 0;
        while (row < rowEnds.size() && lefts[i] < rowEnds[row] + gap)
            ++row;
        if (row == rowEnds.size())
            rowEnds.push_back(0);
        rowEnds[row] = lefts[i] + widths[i];
        rows[i] = static_cast<int>(row);
    }
    return rows;
}

std::vector<RateStep> RateSteps(const std::vector<std::uint32_t>& steps, std::uint64_t stepNs,
                                std::uint64_t elapsedNs) {
    std::vector<RateStep> out;
    const double stepS = static_cast<double>(stepNs) / 1e9;
    const double runS = static_cast<double>(elapsedNs) / 1e9;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        RateStep step;
        step.start = static_cast<double>(i) * stepS;
        step.end = std::min(step.start + stepS, std::max(runS, step.start));
        const double length = step.end - step.start;
        if (length <= 0)
            continue; // a step the run did not reach into
        step.partial = length < stepS * (1 - 1e-9);
        // A sliver of a step says nothing of the rate: it is left out.
        if (step.partial && length < stepS / 4)
            continue;
        step.perSecond = steps[i] / length;
        out.push_back(step);
    }
    return out;
}
