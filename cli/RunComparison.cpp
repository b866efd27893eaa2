// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunComparison.h"

#include "JsonFigures.h"
#include "ReportFigures.h"
#include "RunIdentity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>

namespace {

// Reads one brindle JSON report at a time into a ComparedRun, then judges whether the figures of
// two runs, or of two sets of runs, differ by more than noise. ReadComparedRun comes first, and
// CompareRuns and CompareRunSets must get the same percentile list, since quantiles are matched by
// their position in it. Both pass their samples to one rule, shifted, which joins the rank test to
// the median and spread helpers. Runs with too few intervals fall back on QuantileInterval, which
// works from the histogram.
constexpr double Z99 = 2.5758293035489; // two-sided 99%
constexpr double StepsPerSecond = 10.0;

// Whether `b` moved from `a`: by a rank test, and by more than `spreads`
// times the larger of their spreads.
bool shifted(const std::vector<double>& a, const std::vector<double>& b, double spreads = 1.0) {
    // Both comparisons are strict. With an empty side MannWhitneyP gives 1, so the answer is
    // false. Medians of 100 and 104 with a larger spread of 3 pass at `spreads` 1 (4 > 3) but not
    // at 4 (4 < 12).
    return MannWhitneyP(a, b) < 0.05 &&
           std::abs(Median(a) - Median(b)) > spreads * std::max(RobustSpread(a), RobustSpread(b));
}

std::vector<double> numbers(FigureReader& reader, const QJsonValue& array, const QString& name,
                            bool dropLast) {
    std::vector<double> v;
    const QJsonArray a = array.toArray();
    // qsizetype is signed, so an empty array with dropLast gives a bound of -1 and the loop does
    // not run.
    for (qsizetype i = 0; i < a.size() - (dropLast ? 1 : 0); ++i)
        v.push_back(reader.read(a[i], name, MostCount));
    return v;
}

} // namespace

// Every refusal sets `failure` and returns nothing. The name is not filled in here; that is left
// to the caller.
std::optional<ComparedRun> ReadComparedRun(const QByteArray& json,
                                           const PercentileList& percentiles, QString& failure) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        failure = QStringLiteral("is not a JSON object (%1)").arg(error.errorString());
        return std::nullopt;
    }
    const QJsonObject o = document.object();
    if (!o.contains(u"test") || !o.contains(u"latency_us")) {
        failure = QStringLiteral("is not the JSON of a brindle run (brindle run TEST --json)");
        return std::nullopt;
    }
    // A missing "completed" reads as false, so such a report is refused too.
    if (!o.value(u"completed").toBool()) {
        failure = QStringLiteral("is of a run that did not complete (%1)")
                      .arg(o.value(u"end").toString());
        return std::nullopt;
    }
    // Checked here because toArray() turns a missing array into an empty one: the rate would then
    // have no steps to judge and would pass as unchanged.
    if (!o.value(u"latency_histogram_us").isArray() || !o.value(u"timeline_100ms").isArray()) {
        failure = QStringLiteral("has no latency_histogram_us and timeline_100ms: it was written "
                                 "by a brindle older than this one");
        return std::nullopt;
    }
    ComparedRun run;
    FigureReader reader;
    run.test = o.value(u"test").toString();
    run.version = o.value(u"version").toString();
    run.settings = o.value(u"settings").toObject();
    run.identity = RunIdentity(o);
    run.rate = reader.read(o, "rate", MostFigure);
    run.count = reader.count(o, "count");
    run.timeouts = reader.count(o, "timeouts");
    run.badReplies = reader.count(o, "bad_replies");
    run.buckets = BucketsFromJson(o, reader);
    const QJsonObject latency = o.value(u"latency_us").toObject();
    // A quantile the run did not report is read off its histogram, by the
    // rule that the run's own follow.
    std::optional<LatencyHistogram> histogram;
    // Each pass adds exactly one value, whichever branch it takes, so quantilesUs[i] belongs to
    // item i of the list.
    for (const Percentile& p : percentiles) {
        if (latency.contains(p.key)) {
            run.quantilesUs.push_back(reader.read(
                latency.value(p.key), QStringLiteral("latency_us.") + p.key, MostFigure));
            continue;
        }
        // Built at the first quantile that needs it, then kept for the others.
        if (!histogram)
            histogram = LatencyFromJson(o, reader);
        run.quantilesUs.push_back(static_cast<double>(histogram->percentile(p.fraction)) / 1000.0);
    }
    // A step of 50 exchanges in 100 ms becomes 500 a second. The last step is dropped because
    // scaling a partial one the same way would understate its rate.
    for (const double n :
         numbers(reader, o.value(u"timeline_100ms"), QStringLiteral("a timeline_100ms step"), true))
        run.stepRates.push_back(n * StepsPerSecond);
    // The intervals that had exchanges; the last, partial one when it lasted
    // half of the others at least.
    const QJsonArray intervals = o.value(u"intervals").toArray();
    const auto length = [&](const QJsonObject& interval) {
        return reader.read(interval, "end_s", MostFigure) -
               reader.read(interval, "start_s", MostFigure);
    };
    // The first interval stands for the full length. If it is 10 s, a partial one of 5 s is kept
    // and one of 4 s is not; a partial interval that is the only one is measured against itself
    // and stays.
    const double full = intervals.isEmpty() ? 0 : length(intervals.first().toObject());
    // Gives each quantile a vector even when no interval reports it, as CompareRuns indexes them
    // without a check.
    run.intervalQuantilesUs.resize(percentiles.items().size());
    for (const QJsonValue& value : intervals) {
        const QJsonObject interval = value.toObject();
        const bool whole = !interval.value(u"partial").toBool() || length(interval) >= full / 2;
        if (reader.read(interval, "exchanges", MostCount) == 0 || !whole)
            continue;
        // (A merged run's intervals have no quantiles of their own, and a
        // run's gives only those of its list.)
        for (std::size_t i = 0; i < percentiles.items().size(); ++i) {
            const QString key = percentiles.items()[i].key + QStringLiteral("_us");
            if (interval.contains(key) && !interval.value(key).isNull())
                run.intervalQuantilesUs[i].push_back(reader.read(
                    interval.value(key), QStringLiteral("an interval's ") + key, MostFigure));
        }
    }
    // The reader's failure is looked at once, after all the reads, so a run with any failed figure
    // is given up whole.
    if (!reader.failure().isEmpty()) {
        failure = reader.failure();
        return std::nullopt;
    }
    return run;
}

// Taken by value because it is sorted here. For {4, 1, 3, 2} the two middle values are 2 and 3,
// giving 2.5.
double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// For {1, 2, 3, 4, 100} the median is 3, the deviations are 2, 1, 0, 1 and 97, their median is 1,
// and the result is 1.4826. It is 0 when more than half of the values are equal, and then any
// difference of medians exceeds it.
double RobustSpread(const std::vector<double>& v) {
    const double m = Median(v);
    std::vector<double> deviations;
    deviations.reserve(v.size());
    for (const double x : v)
        deviations.push_back(std::abs(x - m));
    return 1.4826 * Median(deviations);
}

double MannWhitneyP(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.empty() || b.empty())
        return 1.0;
    std::vector<std::pair<double, int>> all;
    all.reserve(a.size() + b.size());
    for (const double x : a)
        all.emplace_back(x, 0);
    for (const double x : b)
        all.emplace_back(x, 1);
    // Pairs sort by value, then by side; the order within a tie does not matter, as the whole
    // group gets one rank.
    std::sort(all.begin(), all.end());
    const double n1 = static_cast<double>(a.size());
    const double n2 = static_cast<double>(b.size());
    const double n = n1 + n2;
    double rankSumA = 0;
    double ties = 0; // sum of t^3 - t over the groups of ties
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i;
        while (j < all.size() && all[j].first == all[i].first)
            ++j;
        // Tied values share the mean of the ranks they cover: i = 2 and j = 4 cover ranks 3 and 4,
        // so both get 3.5.
        const double rank = (static_cast<double>(i + j) + 1.0) / 2.0; // ranks from 1
        for (std::size_t k = i; k < j; ++k)
            if (all[k].second == 0)
                rankSumA += rank;
        const double t = static_cast<double>(j - i);
        ties += t * t * t - t;
        i = j;
    }
    // Takes off the smallest rank sum `a` could have, so u runs from 0 to n1 * n2.
    const double u = rankSumA - n1 * (n1 + 1) / 2;
    const double mean = n1 * n2 / 2;
    // Both sides hold a value, so n is at least 2 and the division is sound. When all values tie,
    // the tie term equals n + 1 and the variance is 0.
    const double variance = n1 * n2 / 12 * ((n + 1) - ties / (n * (n - 1)));
    if (variance <= 0)
        return 1.0; // every value the same
    // The 0.5 is the continuity correction. Four runs against four, fully apart, give u = 0 or 16,
    // mean 8, variance 12, z about 2.17 and p about 0.03; three against three give p about 0.08 at
    // best.
    const double z = (std::abs(u - mean) - 0.5) / std::sqrt(variance);
    // Without the max, a u within 0.5 of the mean would give a p above 1.
    return std::erfc(std::max(0.0, z) / std::sqrt(2.0));
}

std::pair<double, double>
QuantileInterval(const std::vector<std::pair<double, std::uint64_t>>& buckets, double fraction) {
    std::uint64_t count = 0;
    for (const auto& bucket : buckets)
        count += bucket.second;
    // Must come before the clamp in rankAt, whose bounds would be reversed with n = 0.
    if (count == 0)
        return {0, 0};
    const double n = static_cast<double>(count);
    // The normal approximation to the spread of a quantile's rank. For 10000 values at fraction
    // 0.99, half is about 25.6, so the ranks are 9874 and 9926.
    const double half = Z99 * std::sqrt(n * fraction * (1 - fraction));
    // Near the ends the ranks can fall outside 1 to n, and converting a negative double to
    // unsigned is undefined.
    const auto rankAt = [&](double r) { return static_cast<std::uint64_t>(std::clamp(r, 1.0, n)); };
    const std::uint64_t low = rankAt(std::floor(fraction * n - half));
    const std::uint64_t high = rankAt(std::ceil(fraction * n + half));
    // Returns the upper bound of the first bucket at which the running count reaches the rank, so
    // the buckets must be in rising order.
    const auto valueAt = [&](std::uint64_t rank) {
        std::uint64_t seen = 0;
        for (const auto& [upper, held] : buckets) {
            seen += held;
            if (seen >= rank)
                return upper;
        }
        return buckets.back().first;
    };
    return {valueAt(low), valueAt(high)};
}

std::vector<FigureChange> CompareRuns(const ComparedRun& base, const ComparedRun& now,
                                      const PercentileList& percentiles) {
    std::vector<FigureChange> figures;
    // The rates shown are those of the whole runs, while the verdict comes from their steps.
    figures.push_back(
        {QStringLiteral("rate (/s)"), base.rate, now.rate, shifted(base.stepRates, now.stepRates)});
    for (std::size_t i = 0; i < percentiles.items().size(); ++i) {
        const Percentile& p = percentiles.items()[i];
        const std::vector<double>& baseIntervals = base.intervalQuantilesUs[i];
        const std::vector<double>& nowIntervals = now.intervalQuantilesUs[i];
        std::optional<bool> beyond;
        // Fewer than four values a side could not reach p < 0.05 against as few.
        if (baseIntervals.size() >= 4 && nowIntervals.size() >= 4) {
            beyond = shifted(baseIntervals, nowIntervals);
        } else {
            const auto [baseLow, baseHigh] = QuantileInterval(base.buckets, p.fraction);
            const auto [nowLow, nowHigh] = QuantileInterval(now.buckets, p.fraction);
            // Intervals that only touch count as overlapping: 120 to 130 against 130 to 140 is no
            // change.
            beyond = nowLow > baseHigh || nowHigh < baseLow;
        }
        figures.push_back(
            {p.label + QStringLiteral(" (us)"), base.quantilesUs[i], now.quantilesUs[i], beyond});
    }
    figures.push_back(
        {QStringLiteral("time-outs"), double(base.timeouts), double(now.timeouts), std::nullopt});
    figures.push_back({QStringLiteral("bad replies"), double(base.badReplies),
                       double(now.badReplies), std::nullopt});
    return figures;
}

SetComparison CompareRunSets(const std::vector<ComparedRun>& base,
                             const std::vector<ComparedRun>& now,
                             const PercentileList& percentiles) {
    SetComparison set;
    set.baseRuns = base.size();
    set.newRuns = now.size();
    // Both sides must have enough runs; otherwise the medians are still given, but without a
    // verdict.
    const bool enough = base.size() >= SetComparison::FewestRunsASide &&
                        now.size() >= SetComparison::FewestRunsASide;
    const auto values = [](const std::vector<ComparedRun>& runs, auto figure) {
        std::vector<double> v;
        v.reserve(runs.size());
        for (const ComparedRun& run : runs)
            v.push_back(figure(run));
        return v;
    };
    // `judged` is false for the counts of time-outs and bad replies, whose verdict stays empty
    // however many runs there are.
    const auto add = [&](const QString& name, auto figure, bool judged) {
        const std::vector<double> b = values(base, figure);
        const std::vector<double> n = values(now, figure);
        std::optional<bool> beyond;
        if (judged && enough)
            beyond = shifted(b, n, SetComparison::ShiftOverSpread);
        set.figures.push_back({name, Median(b), Median(n), beyond});
    };
    add(
        QStringLiteral("rate (/s)"), [](const ComparedRun& r) { return r.rate; }, true);
    for (std::size_t i = 0; i < percentiles.items().size(); ++i)
        add(
            percentiles.items()[i].label + QStringLiteral(" (us)"),
            [i](const ComparedRun& r) { return r.quantilesUs[i]; }, true);
    add(
        QStringLiteral("time-outs"), [](const ComparedRun& r) { return double(r.timeouts); },
        false);
    add(
        QStringLiteral("bad replies"), [](const ComparedRun& r) { return double(r.badReplies); },
        false);
    if (enough) {
        const auto rate = [](const ComparedRun& r) { return r.rate; };
        const double baseRate = Median(values(base, rate));
        // A base rate of 0 leaves the percentage unset, as nothing can be divided by it. With
        // spreads of 5 and 8 and a base median of 1000, the result is 4 * 8 / 1000 * 100 = 3.2
        // percent, the same threshold that shifted applies to the rate.
        if (baseRate > 0)
            set.detectableRatePercent =
                SetComparison::ShiftOverSpread *
                std::max(RobustSpread(values(base, rate)), RobustSpread(values(now, rate))) /
                baseRate * 100;
    }
    return set;
}
