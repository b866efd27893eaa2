// SPDX-License-Identifier: GPL-3.0-or-later
#include "ComparisonReport.h"

#include "RunComparison.h"
#include "RunIdentity.h"
#include "RunReportFile.h"
#include "settings/ExitStatus.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <algorithm>
#include <cstdio>

namespace {

// The runs a file holds (ReadRunReports). Nothing, with the reason said,
// when it cannot be read or holds no run.
std::optional<std::vector<ComparedRun>> readRuns(const QString& path,
                                                 const PercentileList& percentiles) {
    QString unread;
    // A file may hold several runs, as --repeat writes them, so the result is a list even for one.
    const auto read = ReadRunReports(path, unread);
    if (!read) {
        std::fprintf(stderr, "brindle: %s\n", qPrintable(unread));
        return std::nullopt;
    }
    const std::vector<QByteArray>& reports = *read;
    std::vector<ComparedRun> runs;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        QString failure;
        auto run = ReadComparedRun(reports[i], percentiles, failure);
        if (!run) {
            // The run's place in the file is told only when there are several, counted from 1.
            if (reports.size() > 1)
                std::fprintf(stderr, "brindle: %s, run %zu of %zu, %s\n", qPrintable(path), i + 1,
                             reports.size(), qPrintable(failure));
            else
                std::fprintf(stderr, "brindle: %s %s\n", qPrintable(path), qPrintable(failure));
            // One unreadable run refuses the whole file: leaving it out would quietly change the
            // side's median and spread.
            return std::nullopt;
        }
        // The name serves the messages and also sideFault, which finds a path given twice by it.
        // So it must come out the same whenever the same path is read again.
        run->name = reports.size() > 1
                        ? QStringLiteral("%1, run %2 of %3")
                              .arg(path, QString::number(i + 1), QString::number(reports.size()))
                        : path;
        runs.push_back(std::move(*run));
    }
    // From here on a returned list has at least one run, which the callers' use of front() rests
    // on.
    if (runs.empty()) {
        std::fprintf(stderr, "brindle: %s holds no run\n", qPrintable(path));
        return std::nullopt;
    }
    return runs;
}

// Why the runs of one side cannot be judged together, if they cannot: a
// run that would count twice (a file given again, a copy of a run, one run
// repeated in a file), or runs of other settings, whose spread is not the
// noise between runs of one.
std::optional<QString> sideFault(const std::vector<ComparedRun>& runs) {
    // Maps a run's identity to its index, so that the message can name the earlier run.
    QHash<QByteArray, std::size_t> seen;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const ComparedRun& run = runs[k];
        // Names go first because a path given twice is the simpler thing to tell. The same file
        // under two spellings, such as a.json and ./a.json, passes here and is caught by its
        // identity below.
        for (std::size_t j = 0; j < k; ++j)
            if (runs[j].name == run.name)
                return QStringLiteral("%1 is given twice: each run counts once").arg(run.name);
        if (const auto earlier = seen.constFind(run.identity); earlier != seen.cend())
            return QStringLiteral("%1 is the run of %2 again (the same start, settings and "
                                  "figures): each run counts once")
                .arg(run.name, runs[*earlier].name);
        seen.insert(run.identity, k);
        // Each run is held against the side's first one, which is why a side's front() can later
        // speak for the settings of all its runs.
        if (const auto difference =
                SettingDifference(runs.front().settings, runs.front().name, run.settings))
            return QStringLiteral("%1 is not a run of the others' settings: its %2; a side's "
                                  "runs are of one setting, their spread the noise between runs")
                .arg(run.name, *difference);
    }
    return std::nullopt;
}

// The runs of all `paths`, one side of the comparison.
std::optional<std::vector<ComparedRun>>
readSide(const QStringList& paths, const PercentileList& percentiles, const char* side) {
    std::vector<ComparedRun> runs;
    bool read = true;
    for (const QString& path : paths) {
        auto some = readRuns(path, percentiles);
        if (!some) {
            // Reading goes on after a bad file so that one call tells the faults of all of them;
            // the side is given up after the loop.
            read = false; // each file's fault is said
            continue;
        }
        runs.insert(runs.end(), some->begin(), some->end());
    }
    if (!read)
        return std::nullopt;
    // Checked over the whole side and not per file, so a run repeated across two files is found.
    // The sides are not checked against each other.
    if (const auto fault = sideFault(runs)) {
        std::fprintf(stderr, "brindle: the %s side: %s\n", side, qPrintable(*fault));
        return std::nullopt;
    }
    return runs;
}

// Rounds for display only: 1234.56 is shown as 1235 when whole, otherwise as 1234.6.
QString figure(double value, bool whole) {
    return QString::number(value, 'f', whole ? 0 : 1);
}

// Equality is tested first, so 0 against 0 reads "0%" and not "new". A base of 0 with another
// value now has no percentage and reads "new". The plus sign is added by hand, as the number
// brings only a minus: 200 to 250 reads "+25.0%".
QString changeText(const FigureChange& f) {
    return f.base == f.now ? QStringLiteral("0%")
           : f.base != 0   ? QStringLiteral("%1%2%")
                               .arg(f.now > f.base ? "+" : "")
                               .arg(f.changePercent(), 0, 'f', 1)
                         : QStringLiteral("new");
}

} // namespace

// Reads both sides before giving up on either, so the faults of both are told. Then come the
// checks that the runs are comparable, the table, the summary and last the limits, which alone set
// the threshold status.
int RunComparisonReport(const CompareOptions& options) {
    const auto base = readSide(options.basePaths, options.percentiles, "base");
    const auto now = readSide(options.newPaths, options.percentiles, "new");
    if (!base || !now)
        return ExitCutShort;
    // Pointers into base and now, which are const and outlive this list.
    std::vector<const ComparedRun*> all;
    for (const auto* side : {&*base, &*now})
        for (const ComparedRun& run : *side)
            all.push_back(&run);
    // Test and version must agree over both sides, each run being held against the first base run.
    // Settings may differ between the sides and are only told further down.
    for (const ComparedRun* run : all) {
        if (run->test != all.front()->test) {
            std::fprintf(stderr, "brindle: cannot compare a %s run with a %s run\n",
                         qPrintable(all.front()->test), qPrintable(run->test));
            return ExitCutShort;
        }
        if (run->version != all.front()->version) {
            std::fprintf(stderr,
                         "brindle: cannot compare runs of brindle %s and %s: their figures may "
                         "not be measured alike\n",
                         qPrintable(all.front()->version), qPrintable(run->version));
            return ExitCutShort;
        }
    }

    // One run a side: a change within each run's own noise is none, but
    // one beyond it may still be the noise between runs, which one run
    // cannot show.
    const bool single = base->size() == 1 && now->size() == 1;
    // set is filled exactly when single is false; the summary below relies on that when it reads
    // set without a check. One run against three counts as sets too.
    std::vector<FigureChange> figures;
    std::optional<SetComparison> set;
    if (single) {
        figures = CompareRuns(base->front(), now->front(), options.percentiles);
    } else {
        set = CompareRunSets(*base, *now, options.percentiles);
        figures = set->figures;
        std::printf("base: %zu run(s), new: %zu run(s); each figure the median of its runs\n",
                    base->size(), now->size());
    }
    std::printf("%-12s %14s %14s %9s  %s\n", "figure", "base", "new", "change", "beyond noise");
    QStringList beyond;
    for (const FigureChange& f : figures) {
        // A figure with its unit in brackets, such as "p99 (us)", is shown with one decimal, the
        // others as whole numbers.
        const bool whole = !f.name.contains(QLatin1Char('('));
        // beyondNoise has three states: unset leaves the column blank, false is "no", and true is
        // "yes" only between sets. With one run a side it is just "maybe".
        const char* verdict = !f.beyondNoise    ? ""
                              : !*f.beyondNoise ? "no"
                              : single          ? "maybe"
                                                : "yes";
        std::printf("%-12s %14s %14s %9s  %s\n", qPrintable(f.name),
                    qPrintable(figure(f.base, whole)), qPrintable(figure(f.now, whole)),
                    qPrintable(changeText(f)), verdict);
        // An unset verdict counts as not beyond noise, here and for the limits below.
        if (f.beyondNoise.value_or(false))
            beyond << QStringLiteral("%1 %2").arg(f.name, changeText(f));
    }
    // (Within a side they agree: the sides may differ, which is said.)
    if (base->front().settings != now->front().settings) {
        // Compact form keeps each side's settings on one line. The byte arrays returned live until
        // the printf call is done, so their constData() is valid for it.
        const auto settingsText = [](const ComparedRun& run) {
            return QJsonDocument(run.settings).toJson(QJsonDocument::Compact);
        };
        std::printf("settings differ: %s and %s\n", settingsText(base->front()).constData(),
                    settingsText(now->front()).constData());
    }
    if (single) {
        if (beyond.isEmpty())
            std::printf("no change beyond noise\n");
        else
            std::printf("beyond each run's own noise: %s; but one run a side cannot tell change "
                        "from the noise between runs: compare several a side (brindle run "
                        "--repeat N)\n",
                        qPrintable(beyond.join(QStringLiteral(", "))));
    } else if (!set->detectableRatePercent) {
        // No detectable change means the sides have too few runs for any verdict, so this is told
        // in place of "no change beyond noise", which would claim more than the runs show.
        std::printf("with %zu and %zu run(s) no change can be told from the noise between runs: "
                    "give %zu or more a side (brindle run --repeat N)\n",
                    set->baseRuns, set->newRuns, SetComparison::FewestRunsASide);
    } else {
        std::printf("%s\n", beyond.isEmpty() ? "no change beyond noise"
                                             : qPrintable(QStringLiteral("changed beyond noise: ") +
                                                          beyond.join(QStringLiteral(", "))));
        std::printf("these runs tell from noise a change of the rate of more than %.1f%% (four "
                    "times the larger spread between runs)\n",
                    *set->detectableRatePercent);
    }

    // A limit is broken by a change beyond noise; of one run a side, by one
    // beyond the runs' own noise, which is said.
    const char* caveat = single ? " (one run a side: it may be noise between runs)" : "";
    int status = ExitPassed;
    // The rate is taken by its place in the list, so both comparison functions must keep it at
    // Figure::Rate. p99 is looked up by name instead, since its place depends on the percentiles
    // asked for.
    const FigureChange& rate = figures[static_cast<int>(Figure::Rate)];
    // (--max-p99-rise is taken only where p99 is compared.)
    const auto p99At = std::find_if(figures.begin(), figures.end(), [](const FigureChange& f) {
        return f.name == QLatin1String("p99 (us)");
    });
    // Stands in when p99 is not among the figures, so the reference below has something to refer
    // to until the function ends.
    const FigureChange none;
    const FigureChange& p99 = p99At != figures.end() ? *p99At : none;
    // A drop is a negative change, so it is negated before the comparison: a change of -12% breaks
    // a limit of 10, one of exactly -10% does not, and a rise never does for a limit of 0 or more.
    if (options.maxRateDropPercent && rate.beyondNoise.value_or(false) &&
        -rate.changePercent() > *options.maxRateDropPercent) {
        std::fprintf(stderr, "brindle: limit broken: the rate dropped %.1f%%, more than %g%%%s\n",
                     -rate.changePercent(), *options.maxRateDropPercent, caveat);
        status = ExitThreshold;
    }
    // A rise is positive already and needs no change of sign. This limit is judged whether or not
    // the rate's was broken, so both can be told in one call.
    if (options.maxP99RisePercent && p99.beyondNoise.value_or(false) &&
        p99.changePercent() > *options.maxP99RisePercent) {
        std::fprintf(stderr, "brindle: limit broken: p99 rose %.1f%%, more than %g%%%s\n",
                     p99.changePercent(), *options.maxP99RisePercent, caveat);
        status = ExitThreshold;
    }
    return status;
}
