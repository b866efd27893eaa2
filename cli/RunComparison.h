// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PercentileList.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// What a comparison takes from one run's JSON report.
struct ComparedRun {
    QString name; // where it was read, for what is said of it
    QString test;
    QString version;
    QJsonObject settings;
    QByteArray identity; // RunIdentity: one run's, given twice, are the same
    double rate = 0;
    std::uint64_t count = 0;
    std::uint64_t timeouts = 0;
    std::uint64_t badReplies = 0;
    // The quantiles compared, in the order of their list: as the run
    // reported them, or from its histogram where it reported others.
    std::vector<double> quantilesUs;
    // The rate of each 100 ms step but the last, partial one.
    std::vector<double> stepRates;
    // The response-time histogram: [upper bound in us, count], rising.
    std::vector<std::pair<double, std::uint64_t>> buckets;
    // For each quantile compared, its value in each interval that had
    // exchanges, but for a last one shorter than half the others; none where
    // the intervals do not give it.
    std::vector<std::vector<double>> intervalQuantilesUs;
};

// The run of a report with the quantiles of `percentiles`, or why it
// cannot be compared.
std::optional<ComparedRun> ReadComparedRun(const QByteArray& json,
                                           const PercentileList& percentiles, QString& failure);

// One figure of two runs.
struct FigureChange {
    QString name; // "rate (/s)", "p99 (us)"
    double base = 0;
    double now = 0;
    // Whether the change is larger than both runs' own variation lets it
    // be by chance; nothing for figures with no measure of their noise.
    std::optional<bool> beyondNoise;
    double changePercent() const { return base != 0 ? (now - base) / base * 100.0 : 0.0; }
};

// The figures compared: the rate, each quantile of the list in turn, the
// time-outs and the bad replies; where they are with the usual quantiles.
enum class Figure { Rate, P50, P90, P99, P999, Timeouts, BadReplies };

// The figures of two runs of the same test, in the order above, with the
// quantiles of `percentiles` (those ReadComparedRun read). The rate
// is beyond noise when the runs' 100 ms steps differ by a rank test
// (Mann-Whitney, two-sided, p < 0.05) and their medians by more than the
// steps' own spread (the larger robust standard deviation): a shift
// smaller than the runs' own ups and downs is noise, however many steps
// show it. A quantile is beyond noise, with four whole intervals or more
// in each run, by the same rule on the intervals' quantiles; in shorter
// runs, when its 99% intervals from the histograms (order statistics) do
// not overlap.
std::vector<FigureChange> CompareRuns(const ComparedRun& base, const ComparedRun& now,
                                      const PercentileList& percentiles = {});

// The median of `v` (0 when empty), and its median absolute deviation,
// scaled to a normal distribution's standard deviation: a spread that a
// few wild values do not move.
double Median(std::vector<double> v);
double RobustSpread(const std::vector<double>& v);

// Two sets of runs of the same test, several a side (brindle run --repeat):
// each figure is the median of its side's runs, and is beyond noise when
// the runs' values differ by a rank test (p < 0.05) and the medians by more
// than ShiftOverSpread times the spread between the runs of either side.
// The spread between runs, larger than the spread within one on a shared
// machine, is the noise; and a set taken after the other moves as a whole
// with the machine's state: on the machine this was calibrated on
// (scripts/compare-calibration.sh), by up to three times the spread inside
// a set, hence four times it. With fewer than FewestRunsASide runs a side
// no verdict is made: the rank test cannot reach p < 0.05.
struct SetComparison {
    static constexpr std::size_t FewestRunsASide = 4;
    static constexpr double ShiftOverSpread = 4.0;
    std::vector<FigureChange> figures; // in the order of Figure
    std::size_t baseRuns = 0;
    std::size_t newRuns = 0;
    // The smallest change of the rate, in percent of the base, that these
    // runs can tell from noise: ShiftOverSpread times the larger spread
    // between runs; nothing with too few runs.
    std::optional<double> detectableRatePercent;
};
SetComparison CompareRunSets(const std::vector<ComparedRun>& base,
                             const std::vector<ComparedRun>& now,
                             const PercentileList& percentiles = {});

// The two-sided p value of the Mann-Whitney U test of `a` against `b`
// (normal approximation with the correction for ties); 1 when either is
// empty.
double MannWhitneyP(const std::vector<double>& a, const std::vector<double>& b);

// The values at the ranks that bound a 99% confidence interval of the
// `fraction` quantile of what the histogram holds.
std::pair<double, double>
QuantileInterval(const std::vector<std::pair<double, std::uint64_t>>& buckets, double fraction);
