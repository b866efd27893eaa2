// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunMerge.h"

#include "JsonFigures.h"
#include "ReportFigures.h"
#include "RunIdentity.h"
#include "measure/LatencyHistogram.h"
#include "settings/ExitStatus.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The settings in which runs of one measurement differ: where each went.
const QStringList OwnSettings{QStringLiteral("targets"), QStringLiteral("host"),
                              QStringLiteral("port"), QStringLiteral("shard"),
                              QStringLiteral("loops")};

// The counts a run reports, added as they are.
constexpr const char* Counts[] = {"count",        "timeouts",      "bad_replies",
                                  "late_replies", "stray_replies", "lost_requests"};

// Where each run went, as its settings name it.
QJsonArray targetsOf(const QJsonObject& settings) {
    if (settings.value(u"targets").isArray())
        return settings.value(u"targets").toArray();
    if (settings.contains(u"host"))
        return QJsonArray{QStringLiteral("%1:%2")
                              .arg(settings.value(u"host").toString())
                              .arg(settings.value(u"port").toInt())};
    // With neither form the list is empty: such a run adds no targets and cannot clash with
    // another over one.
    return {};
}

// Each key's count, added.
void addKeyed(QJsonObject& into, const QJsonObject& from, FigureReader& reader,
              const QString& what) {
    // A key not yet in `into` reads as 0, so a kind that only one run saw is kept with that run's
    // count. The name given to the reader, such as "exception_codes.2", is for its failure
    // message.
    for (auto it = from.begin(); it != from.end(); ++it)
        into[it.key()] = into.value(it.key()).toDouble() +
                         reader.read(it.value(), what + QLatin1Char('.') + it.key(), MostCount);
}

// Runs measured side by side begin within this much of each other.
constexpr qint64 FarthestStartMs = qint64(24) * 3600 * 1000;

// How far after the earliest start a run began, in steps of `stepMs`.
qint64 offsetSteps(const QDateTime& started, const QDateTime& earliest, double stepMs) {
    // Rounds to the nearest step, as a run seldom starts on a step of the earliest. One begun 1260
    // ms later is 13 steps of 100 ms after it (12.6), but 1 step of 1000 ms (1.26).
    return std::llround(static_cast<double>(earliest.msecsTo(started)) / stepMs);
}

// A run's counts of each step, added into the slots where they fall.
void addSteps(std::vector<double>& into, const QJsonArray& steps, qint64 offset,
              FigureReader& reader, const QString& what) {
    for (qsizetype i = 0; i < steps.size(); ++i) {
        // The cast needs an offset that is not negative, which holds because offsets are counted
        // from the earliest start of all the runs.
        const auto slot = static_cast<std::size_t>(offset + i);
        // New slots are filled with 0, so time before a late run begins, or between two runs,
        // shows as steps without replies rather than shifting later steps forward.
        if (into.size() <= slot)
            into.resize(slot + 1, 0);
        into[slot] += reader.read(steps[i], what, MostCount);
    }
}

// The length of a run's intervals, in s: from the start of one to the
// next's, or, with one, that of the first whole one (which may end a tick
// short of its length).
std::optional<double> intervalLength(const QJsonArray& intervals, FigureReader& reader) {
    // Start to start, because the last interval may be cut short: with intervals 0 to 10 and 10 to
    // 13.2 this gives 10, where the second one's own span would give 3.2.
    if (intervals.size() > 1)
        return reader.read(intervals[1].toObject(), "start_s", MostFigure) -
               reader.read(intervals[0].toObject(), "start_s", MostFigure);
    for (const QJsonValue& value : intervals) {
        const QJsonObject interval = value.toObject();
        if (!interval.value(u"partial").toBool())
            return reader.read(interval, "end_s", MostFigure) -
                   reader.read(interval, "start_s", MostFigure);
    }
    // There was no interval, or the only one is partial and tells nothing of the full length.
    return std::nullopt;
}

// The shard a run's settings name, as "I/N"; nothing for a whole run, or
// a shard that is no run's.
struct Shard {
    int index = 0;
    int count = 0;
    QString text() const { return QStringLiteral("%1/%2").arg(index).arg(count); }
};
std::optional<Shard> shardOf(const QJsonObject& settings, bool& bad) {
    const QJsonValue value = settings.value(u"shard");
    // Undefined means the key is absent, which is a whole run. A null there is a value, and goes
    // on to be marked as bad.
    if (value.isUndefined())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // Whatever is not a whole number becomes 0, as do the members of a value that is no object,
    // and 0 fails the range check that follows.
    const Shard shard{o.value(u"index").toInt(0), o.value(u"count").toInt(0)};
    // Written only when there is a shard, so the caller sets `bad` to false beforehand. With a
    // count of 3 the indices 1 to 3 pass, and 0 and 4 do not.
    bad = !value.isObject() || shard.count < 1 || shard.index < 1 || shard.index > shard.count;
    return shard;
}

// Why the runs, which agree on their test and settings, cannot be added as
// the parts of one: a run that would count twice (a file given twice, a
// copy of a run, shards of other splits or the same shard again, a target
// measured by two), or a part that is not a run's (its histogram, its exit
// status). Nothing when they can.
std::optional<QString> partsFault(const std::vector<MergedRun>& runs) {
    // These four remember what earlier runs claimed, by identity, split, shard index and target.
    // Each keeps a position in `runs`, so that a message can name the earlier run as well as the
    // present one.
    QHash<QByteArray, std::size_t> seen;
    std::optional<std::pair<std::size_t, Shard>> firstShard;
    QHash<int, std::size_t> shardIndices;
    QHash<QString, std::size_t> measured;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const MergedRun& run = runs[k];
        const QJsonObject& r = run.report;
        const QString& name = run.name;
        const QJsonObject settings = r.value(u"settings").toObject();
        // Names come before identities, so a file listed twice is reported as that; the identity
        // check then catches a copy under another name.
        for (std::size_t j = 0; j < k; ++j)
            if (runs[j].name == name)
                return QStringLiteral("%1 is given twice: its run would count twice").arg(name);
        const QByteArray identity = RunIdentity(r);
        if (const auto earlier = seen.constFind(identity); earlier != seen.cend())
            return QStringLiteral("%1 is the run of %2 again (started %3, with the same settings "
                                  "and figures): a copy, which would count twice")
                .arg(name, runs[*earlier].name, r.value(u"started").toString());
        seen.insert(identity, k);

        bool bad = false;
        if (const auto shard = shardOf(settings, bad)) {
            // Must come before the shard is remembered below, or a bad index or count would be
            // held against the runs after it.
            if (bad)
                return QStringLiteral("%1 has settings.shard %2: not a run's (index I and count "
                                      "N, 1 <= I <= N)")
                    .arg(name, CompactJson(settings.value(u"shard")).left(40));
            // Comparing with the first shard seen is enough, as every later one must have its
            // count. After 1/3, a run with 2/4 is refused although their indices differ: the two
            // splits divide the targets differently.
            if (firstShard && firstShard->second.count != shard->count)
                return QStringLiteral("%1 is shard %2 and %3 shard %4: the shards of one targets "
                                      "file are of one split, I/%5 each")
                    .arg(name, shard->text(), runs[firstShard->first].name,
                         firstShard->second.text(), QString::number(firstShard->second.count));
            if (!firstShard)
                firstShard = {k, *shard};
            if (const auto other = shardIndices.constFind(shard->index);
                other != shardIndices.cend())
                return QStringLiteral("%1 and %2 are both shard %3: its targets would count "
                                      "twice")
                    .arg(runs[*other].name, name, shard->text());
            shardIndices.insert(shard->index, k);
        }
        for (const QJsonValue& target : targetsOf(settings)) {
            const QString where = target.toString();
            // A target found under the same position was listed twice within one run, which is let
            // through; only a second run with it is a fault.
            if (const auto other = measured.constFind(where);
                other != measured.cend() && *other != k)
                return QStringLiteral("%1 and %2 both measured %3: a run of their targets would "
                                      "have measured it once (a whole run beside its shards, or "
                                      "runs that overlap)")
                    .arg(runs[*other].name, name, where);
            measured.insert(where, k);
        }

        const QJsonValue status = r.value(u"exit_status");
        // Compared as doubles, because toInt() would turn a fractional status into 0 and hide it.
        // The later reads with toInt() rely on this check.
        if (!status.isDouble() ||
            (status.toDouble() != ExitPassed && status.toDouble() != ExitThreshold &&
             status.toDouble() != ExitCutShort))
            return QStringLiteral("%1 has exit_status %2: not a run's (%3, %4 or %5)")
                .arg(name, CompactJson(status).left(40), QString::number(ExitPassed),
                     QString::number(ExitThreshold), QString::number(ExitCutShort));
        // Only the failure matters here, so the buckets are dropped; MergeRuns reads the histogram
        // again when it adds. A new reader for each run ties the failure to the run named in the
        // message.
        FigureReader reader;
        BucketsFromJson(r, reader);
        if (!reader.failure().isEmpty())
            return QStringLiteral("%1 %2").arg(name, reader.failure());
    }
    return std::nullopt;
}

// The parts that did not complete, or exited other than 0, one each as
// "b.json: not-started, exit status 2 (connection refused)".
QStringList failedParts(const std::vector<MergedRun>& runs) {
    QStringList parts;
    for (const MergedRun& run : runs) {
        const QJsonObject& r = run.report;
        const bool completed = r.value(u"completed").toBool();
        const int status = r.value(u"exit_status").toInt();
        // Both must hold to be left out: a run that completed but missed a threshold is listed,
        // and so is one that did not complete, whatever its status.
        if (completed && status == ExitPassed)
            continue;
        const QString end = completed ? QStringLiteral("completed")
                                      : r.value(u"end").toString(QStringLiteral("not completed"));
        QString part =
            QStringLiteral("%1: %2, exit status %3").arg(run.name, end, QString::number(status));
        if (r.value(u"error").isString())
            part += QStringLiteral(" (%1)").arg(r.value(u"error").toString());
        parts << part;
    }
    return parts;
}

} // namespace

// Works in stages that depend on each other: the shape of each report, then agreement with the
// first run, then partsFault, and only then the sums. A first pass adds the figures that need no
// clock and finds the earliest start; a second places steps and intervals relative to it. Each
// path that returns nothing sets `failure` first, and no partly added report gets out.
std::optional<QJsonObject> MergeRuns(const std::vector<MergedRun>& runs, QString& failure) {
    if (runs.empty()) {
        failure = QStringLiteral("no run to merge");
        return std::nullopt;
    }
    // Checked for all runs before any comparison, since the code below takes the settings for an
    // object and the histogram for an array.
    for (const MergedRun& run : runs)
        if (!run.report.contains(u"test") || !run.report.value(u"settings").isObject() ||
            !run.report.value(u"latency_histogram_us").isArray()) {
            failure = QStringLiteral("%1 is not the JSON of a brindle run (brindle run TEST "
                                     "--json), or was written by a brindle older than this one")
                          .arg(run.name);
            return std::nullopt;
        }
    const QJsonObject& first = runs.front().report;
    // Each run is compared with the first alone: as agreement means equal values, runs that all
    // equal the first also equal each other.
    for (const MergedRun& run : runs) {
        for (const char* key : {"version", "test"})
            if (run.report.value(QLatin1String(key)) != first.value(QLatin1String(key))) {
                failure = QStringLiteral("%1 does not belong with %2: its %3 is %4, where %2's "
                                         "is %5")
                              .arg(run.name, runs.front().name, QLatin1String(key),
                                   CompactJson(run.report.value(QLatin1String(key))),
                                   CompactJson(first.value(QLatin1String(key))));
                return std::nullopt;
            }
        if (const auto difference =
                SettingDifference(first.value(u"settings").toObject(), runs.front().name,
                                  run.report.value(u"settings").toObject(), OwnSettings)) {
            failure = QStringLiteral("%1 does not belong with %2: its %3")
                          .arg(run.name, runs.front().name, *difference);
            return std::nullopt;
        }
    }
    if (const auto fault = partsFault(runs)) {
        failure = *fault;
        return std::nullopt;
    }

    FigureReader reader;
    QJsonObject merged;
    merged[QStringLiteral("test")] = first.value(u"test");
    merged[QStringLiteral("version")] = first.value(u"version");
    QJsonObject settings = first.value(u"settings").toObject();
    // The remaining settings are the same in every run, so the first run's stand for all. Host,
    // port and shard do not come back: the targets are gathered into one list, and the shards go
    // under "merged".
    for (const QString& own : OwnSettings)
        settings.remove(own);
    QJsonArray targets;
    QJsonArray targetRows;
    QJsonArray shards;
    int loops = 0;
    for (const MergedRun& run : runs) {
        const QJsonObject theirs = run.report.value(u"settings").toObject();
        // A run whose settings name no loops counts as one, so runs with 2, 3 and none add up to
        // 6.
        loops += theirs.value(u"loops").toInt(1);
        for (const QJsonValue& target : targetsOf(theirs))
            targets.append(target);
        // Rows are carried over unchanged; partsFault has already refused runs whose settings name
        // the same target.
        for (const QJsonValue& row : run.report.value(u"targets").toArray())
            targetRows.append(row);
        if (theirs.contains(u"shard"))
            shards.append(theirs.value(u"shard"));
    }
    settings[QStringLiteral("targets")] = targets;
    settings[QStringLiteral("loops")] = loops;
    merged[QStringLiteral("settings")] = settings;
    merged[QStringLiteral("merged")] =
        QJsonObject{{QStringLiteral("runs"), static_cast<int>(runs.size())},
                    {QStringLiteral("shards"), shards}};

    // The figures that add.
    double rate = 0;
    std::int64_t ticks = 0;
    // The longest part's time in ns, where every part gives one.
    double elapsedNs = 0;
    bool everyPartTimed = true;
    int exitStatus = 0;
    bool completed = true;
    // Starts as the first run's end and is replaced below only while it is "finished". The first
    // other end, in the order given, is therefore kept: finished, not-started, finished gives
    // not-started.
    QString end = first.value(u"end").toString();
    QJsonObject kinds;
    QJsonObject exceptions;
    LatencyHistogram latency;
    QJsonObject outages{{QStringLiteral("count"), 0},
                        {QStringLiteral("total_ms"), 0},
                        {QStringLiteral("longest_ms"), 0}};
    QJsonArray outageList;
    // Set to 0 first so that the loop below can add onto a number.
    for (const char* key : Counts)
        merged[QLatin1String(key)] = 0;
    QDateTime earliest;
    std::vector<QDateTime> starts;
    for (const MergedRun& run : runs) {
        const QJsonObject& r = run.report;
        for (const char* key : Counts)
            merged[QLatin1String(key)] =
                merged.value(QLatin1String(key)).toDouble() + reader.count(r, key);
        rate += reader.read(r, "rate", MostFigure);
        // The runs went on at the same time, so their ticks overlap: runs of 10000 and 10020 ticks
        // make one of 10020, while their rates add.
        ticks = std::max(ticks, static_cast<std::int64_t>(reader.read(r, "ticks", MostCount)));
        everyPartTimed = everyPartTimed && r.value(u"elapsed_ns").isDouble();
        elapsedNs = std::max(elapsedNs, reader.read(r, "elapsed_ns", MostCount));
        // The greatest number is taken for the worst outcome, so the order of the exit status
        // values matters here.
        exitStatus = std::max(exitStatus, r.value(u"exit_status").toInt());
        completed = completed && r.value(u"completed").toBool();
        if (r.value(u"end").toString() != QLatin1String("finished") &&
            end == QLatin1String("finished"))
            end = r.value(u"end").toString();
        addKeyed(kinds, r.value(u"bad_reply_kinds").toObject(), reader,
                 QStringLiteral("bad_reply_kinds"));
        addKeyed(exceptions, r.value(u"exception_codes").toObject(), reader,
                 QStringLiteral("exception_codes"));
        // Adding histograms keeps the whole distribution, from which the quantiles of the total
        // are worked out after the loop.
        latency.add(LatencyFromJson(r, reader));
        const QJsonObject theirOutages = r.value(u"outages").toObject();
        // Count and time down add over the parts, even where they overlap, but the longest is a
        // maximum: two runs each down once for 3000 ms at the same moment give count 2, total 6000
        // and longest 3000.
        outages[QStringLiteral("count")] =
            outages.value(u"count").toDouble() + reader.count(theirOutages, "count");
        outages[QStringLiteral("total_ms")] =
            outages.value(u"total_ms").toDouble() + reader.count(theirOutages, "total_ms");
        outages[QStringLiteral("longest_ms")] =
            std::max(outages.value(u"longest_ms").toDouble(),
                     static_cast<double>(reader.count(theirOutages, "longest_ms")));
        for (const QJsonValue& span : theirOutages.value(u"list").toArray())
            outageList.append(span);
        const QDateTime started =
            QDateTime::fromString(r.value(u"started").toString(), Qt::ISODateWithMs);
        if (!started.isValid()) {
            failure = QStringLiteral("%1 has no time it started: not a run's report").arg(run.name);
            return std::nullopt;
        }
        // Exactly one entry for each run, in the order of `runs`, as the second pass looks starts
        // up by the same index.
        starts.push_back(started);
        if (!earliest.isValid() || started < earliest)
            earliest = started;
        // Measured from the first run, in either direction. This also bounds the arrays built
        // below: a start lies at most two days after the earliest, an offset of 1728000 steps of
        // 100 ms.
        if (std::abs(starts.front().msecsTo(started)) > FarthestStartMs) {
            failure = QStringLiteral("%1 does not belong with %2: it started more than a day "
                                     "apart from it, not side by side")
                          .arg(run.name, runs.front().name);
            return std::nullopt;
        }
        // Looked at before the next run is read, so that the message names the run whose figure
        // was wrong.
        if (!reader.failure().isEmpty()) {
            failure = QStringLiteral("%1 %2").arg(run.name, reader.failure());
            return std::nullopt;
        }
    }
    outages[QStringLiteral("list")] = outageList;
    // Rounded once, after the sum, so that the rounding of each part does not pile up.
    merged[QStringLiteral("rate")] = Rounded(rate, 3);
    merged[QStringLiteral("ticks")] = static_cast<double>(ticks);
    // One run without a time makes the whole unknown: null, rather than a longest that might leave
    // out the longest run.
    merged[QStringLiteral("elapsed_ns")] =
        everyPartTimed && elapsedNs > 0 ? QJsonValue(elapsedNs) : QJsonValue(QJsonValue::Null);
    // The count goes through a 64-bit integer because a double given to arg() would be printed to
    // six digits, 1234567 as 1.23457e+06.
    merged[QStringLiteral("report")] =
        QJsonArray{QStringLiteral("Ticks: %1, Count: %2")
                       .arg(ticks)
                       .arg(static_cast<qint64>(merged.value(u"count").toDouble())),
                   QStringLiteral("Performance: %1 msg/sec").arg(rate, 0, 'f', 3)};
    merged[QStringLiteral("bad_reply_kinds")] = kinds;
    merged[QStringLiteral("exception_codes")] = exceptions;
    // The quantiles the runs gave (their settings are the same).
    const auto percentiles =
        PercentileList::Parse(settings.value(u"percentiles").toString(PercentileList().text()));
    // The quantiles come from the added histogram, since those of the parts cannot be added or
    // averaged into the total's. A list that does not parse falls back to the default one.
    LatencyJson(latency,
                std::holds_alternative<PercentileList>(percentiles)
                    ? std::get<PercentileList>(percentiles)
                    : PercentileList(),
                merged);
    merged[QStringLiteral("outages")] = outages;
    merged[QStringLiteral("targets")] = targetRows;
    merged[QStringLiteral("thresholds")] = QJsonObject();
    merged[QStringLiteral("completed")] = completed;
    merged[QStringLiteral("end")] = end;
    // A total of parts that did not all complete is no whole run's: it
    // says which, and exits as the worst of them did.
    merged[QStringLiteral("exit_status")] = exitStatus;
    // The member is there only when some run is listed, as in "1 of the 3 runs did not complete or
    // failed: b.json: not-started, exit status 2 (connection refused)".
    if (const QStringList failed = failedParts(runs); !failed.isEmpty())
        merged[QStringLiteral("error")] =
            QStringLiteral("%1 of the %2 runs did not complete or failed: %3")
                .arg(QString::number(failed.size()), QString::number(runs.size()),
                     failed.join(QStringLiteral("; ")));
    merged[QStringLiteral("started")] = earliest.toString(Qt::ISODateWithMs);

    // What happened when: each run's steps and intervals where they fall
    // in the time of the earliest.
    std::vector<double> steps;
    std::vector<double> seconds;
    // A pass of its own, because the earliest start is known only once every run has been read.
    // Steps and seconds are placed separately, each rounded to its own length.
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const QJsonObject& r = runs[k].report;
        addSteps(steps, r.value(u"timeline_100ms").toArray(), offsetSteps(starts[k], earliest, 100),
                 reader, QStringLiteral("a timeline_100ms step"));
        addSteps(seconds, r.value(u"timeline").toArray(), offsetSteps(starts[k], earliest, 1000),
                 reader, QStringLiteral("a timeline second"));
    }
    QJsonArray stepArray;
    for (const double n : steps)
        stepArray.append(n);
    merged[QStringLiteral("timeline_100ms")] = stepArray;
    QJsonArray secondArray;
    for (const double n : seconds)
        secondArray.append(n);
    merged[QStringLiteral("timeline")] = secondArray;

    std::optional<double> length = intervalLength(first.value(u"intervals").toArray(), reader);
    // The length divides the time between starts below, so one of zero, next to zero or less would
    // give offsets without meaning.
    if (length && *length < 0.001) {
        failure =
            QStringLiteral("%1 has intervals of no length: not a run's").arg(runs.front().name);
        return std::nullopt;
    }
    // Keyed by the interval's place in time, so the intervals come out in order whatever the order
    // of the runs. A place where no run had an interval stays absent, unlike the zeros of the step
    // arrays.
    std::map<qint64, QJsonObject> byTime;
    for (std::size_t k = 0; length && k < runs.size(); ++k) {
        const QJsonArray intervals = runs[k].report.value(u"intervals").toArray();
        const std::optional<double> theirs = intervalLength(intervals, reader);
        // (Within two ticks: a last interval may end a tick short.)
        if (theirs && std::abs(*theirs - *length) > 0.002) {
            failure = QStringLiteral("%1 does not belong with %2: its intervals are %3 s long, "
                                     "where %2's are %4 s")
                          .arg(runs[k].name, runs.front().name)
                          .arg(*theirs)
                          .arg(*length);
            return std::nullopt;
        }
        const qint64 offset = offsetSteps(starts[k], earliest, *length * 1000);
        for (qsizetype i = 0; i < intervals.size(); ++i) {
            const QJsonObject interval = intervals[i].toObject();
            QJsonObject& slot = byTime[offset + i];
            // Shifts by whole intervals, not by the exact delay, so that the bounds of all runs
            // line up. With 10 s intervals, a run begun 14 s late has offset 1, and its interval 0
            // to 10 becomes 10 to 20.
            const double shift = static_cast<double>(offset) * *length;
            const double start = reader.read(interval, "start_s", MostFigure) + shift;
            const double finish = reader.read(interval, "end_s", MostFigure) + shift;
            // An absent start would read as 0 and win every minimum, hence the test; for the
            // maximum of the ends 0 does no harm.
            slot[QStringLiteral("start_s")] =
                slot.contains(u"start_s") ? std::min(slot.value(u"start_s").toDouble(), start)
                                          : start;
            slot[QStringLiteral("end_s")] = std::max(slot.value(u"end_s").toDouble(), finish);
            // The time down adds over the runs like the counts, so it can exceed the length of the
            // interval.
            for (const char* key : {"exchanges", "timeouts", "bad_replies", "down_ms"})
                slot[QLatin1String(key)] =
                    slot.value(QLatin1String(key)).toDouble() + reader.count(interval, key);
            slot[QStringLiteral("rate")] =
                slot.value(u"rate").toDouble() + reader.read(interval, "rate", MostFigure);
            slot[QStringLiteral("max_us")] = std::max(slot.value(u"max_us").toDouble(),
                                                      reader.read(interval, "max_us", MostFigure));
            // One partial part marks the slot as partial, as its sums then lack some of that run's
            // time.
            slot[QStringLiteral("partial")] =
                slot.value(u"partial").toBool() || interval.value(u"partial").toBool();
        }
    }
    // Covers the steps and intervals, which were read after the last check in the loop over the
    // runs.
    if (!reader.failure().isEmpty()) {
        failure = reader.failure();
        return std::nullopt;
    }
    QJsonArray intervals;
    for (auto& [index, slot] : byTime) {
        // Rounded only now, when all runs have been added into the slot.
        for (const char* key : {"start_s", "end_s", "rate", "max_us"})
            slot[QLatin1String(key)] = Rounded(slot.value(QLatin1String(key)).toDouble(), 3);
        // The reports keep no histogram of an interval: its quantiles
        // cannot be told from theirs.
        for (const char* key : {"p50_us", "p99_us", "p999_us"})
            slot[QLatin1String(key)] = QJsonValue(QJsonValue::Null);
        intervals.append(slot);
    }
    merged[QStringLiteral("intervals")] = intervals;
    return merged;
}
