// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunReport.h"

#include "HeadlessTest.h"
#include "IntervalReport.h"
#include "JsonFigures.h"
#include "ReportLine.h"
#include "RunComparison.h"

#include <QJsonArray>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Turns a finished run's outcome, recorder and checks into a text report and a JSON report, and
// the JSON of several runs into a summary of their spread. TargetReports comes first where a run
// has parts: it gives each part a result and a verdict, which both reports then read from their
// input. TextReport strings together the texts for schedule, pace, kernel times and targets, while
// figuresJson serves the whole run and each target alike. RepeatSummary reads back keys of the
// JSON report, so the two have to agree on their names.
double us(std::uint64_t ns) {
    return static_cast<double>(ns) / 1000.0;
}

} // namespace

// The checks are empty unless thresholds were asked for per target; a target then fails only by
// being lost or by measuring nothing.
bool TargetReport::failed() const {
    return part.lost || nothingMeasured ||
           std::any_of(checks.begin(), checks.end(), [](const auto& c) { return !c.passed; });
}

// Gives the first reason that applies: a loss explains the rest, and nothing measured makes the
// checks pointless. Only failed checks are listed together, joined by "; ". The text is empty for
// a target that did not fail, which the table relies on to leave its remark out.
QString TargetReport::failureText() const {
    // EndText takes a whole outcome and options, so the part's end is wrapped with default ones.
    // The settings of the run therefore have no effect on this text.
    if (part.lost)
        return EndText(RunOutcome{*part.lost, {}}, RunOptions());
    if (nothingMeasured)
        return *nothingMeasured;
    QStringList failed;
    for (const ThresholdCheck& check : checks)
        if (!check.passed)
            failed << check.failureText();
    return failed.join(QStringLiteral("; "));
}

// Each part's result is a copy of the run's with only the count replaced, so its rate is taken
// over the time of the whole run. If a part made 250 of 1000 exchanges in 10 s, its rate is 25 a
// second beside the run's 100.
std::vector<TargetReport> TargetReports(const std::vector<RunPart>& parts, const RunResult& run,
                                        const Thresholds& thresholds, bool perTarget) {
    std::vector<TargetReport> reports;
    for (const RunPart& part : parts) {
        // Dereferenced unchecked here and again when the reports are written, so each part needs a
        // tally that outlives its report.
        const ExchangeTally& tally = *part.tally;
        RunResult result = run;
        result.count = static_cast<std::int64_t>(tally.exchanges());
        TargetReport report{part, result, {}, NothingMeasured(result, tally)};
        // Without `perTarget` the checks stay empty, and the target's "thresholds" in the JSON is
        // an empty object.
        if (perTarget)
            report.checks = CheckThresholds(thresholds, result, tally, 0);
        reports.push_back(std::move(report));
    }
    return reports;
}

// Gives 0 both for a run without a result and for one too short to be timed. Where the difference
// matters, look at the result itself, as the JSON does by writing null.
double RunReportInput::rate() const {
    const auto& result = outcome.end.result;
    return result && result->timed() ? result->rate() : 0.0;
}

// The time limit and the time-out are always written. The other settings made here appear only
// where they were set, so a missing key means the default.
QJsonObject SettingsJson(const RunOptions& options) {
    QJsonObject settings;
    // The test's own settings go in first, so a key of the same name set below would replace the
    // test's value.
    options.test->settingsJson(options, settings);
    // A run without a time limit holds LongestMs, 1073741823, as a marker; null keeps that number
    // from being read as a length somebody asked for.
    settings[QStringLiteral("duration_ms")] =
        options.timeLimited() ? QJsonValue(options.durationMs) : QJsonValue(QJsonValue::Null);
    settings[QStringLiteral("timeout_ms")] = options.timeoutMs;
    if (options.maxErrors > 0)
        settings[QStringLiteral("max_errors")] = options.maxErrors;
    if (options.warmupExchanges > 0)
        settings[QStringLiteral("warmup_exchanges")] = qint64(options.warmupExchanges);
    if (options.warmupMs > 0)
        settings[QStringLiteral("warmup_ms")] = options.warmupMs;
    // The default is the largest 64-bit number and means that no count was given, so it is
    // compared with a fresh RunOptions and left out.
    if (options.countLimit != RunOptions().countLimit)
        settings[QStringLiteral("count")] = qint64(options.countLimit);
    // How it was paced, where it was.
    if (options.pollIntervalMs > 0)
        settings[QStringLiteral("poll_interval_ms")] = options.pollIntervalMs;
    if (options.rate)
        settings[QStringLiteral("rate")] = *options.rate;
    // The quantiles the report gives, where they are not the usual ones.
    if (!(options.percentiles == PercentileList()))
        settings[QStringLiteral("percentiles")] = options.percentiles.text();
    const Thresholds& t = options.thresholds;
    // Each limit is tested for being given and not for being above 0: a limit of 0 time-outs is a
    // real demand and is written.
    if (t.minRate)
        settings[QStringLiteral("min_rate")] = *t.minRate;
    if (t.maxP99Ms)
        settings[QStringLiteral("max_p99_ms")] = *t.maxP99Ms;
    // QJsonValue has no unsigned 64-bit form, so counts go in as doubles, which are exact up to 2
    // to the power of 53.
    if (t.maxTimeouts)
        settings[QStringLiteral("max_timeouts")] = static_cast<double>(*t.maxTimeouts);
    if (t.maxBadReplies)
        settings[QStringLiteral("max_bad_replies")] = static_cast<double>(*t.maxBadReplies);
    if (t.maxOutages)
        settings[QStringLiteral("max_outages")] = static_cast<double>(*t.maxOutages);
    // The number of time-outs that lose a device means something only to a run that reconnects, so
    // it is written inside this branch.
    if (options.reconnect) {
        settings[QStringLiteral("reconnect")] = true;
        if (options.reconnectAfterTimeouts > 0)
            settings[QStringLiteral("reconnect_after")] = options.reconnectAfterTimeouts;
    }
    return settings;
}

// Names the time limit where there is one, even if a count was given too; only a run of a count
// alone is titled by its requests. A limit of 10000 gives "10000 ms".
QString RunTitle(const RunOptions& options) {
    const QString length = options.timeLimited()
                               ? QStringLiteral("%1 ms").arg(options.durationMs)
                               : QStringLiteral("%1 requests").arg(options.countLimit);
    // One call with all three arguments fills the places in a single pass, so a percent sign and
    // digit within the test's target text are not taken for a place to fill.
    return QStringLiteral("brindle run %1: %2, %3")
        .arg(QLatin1String(options.test->name), options.test->where(options), length);
}

namespace {

// One row of the targets' table.
QString tableRow(const QString& name, const RunResult& result, const ExchangeTally& tally,
                 const QString& remark) {
    // With no reply in the histogram the times show as "-", so that a silent target does not look
    // like one that answered in 0.0 us.
    const LatencyHistogram& latency = tally.latency();
    const auto time = [&](std::uint64_t ns) {
        return latency.count() ? QString::number(us(ns), 'f', 1) : QStringLiteral("-");
    };
    // A negative width aligns to the left and a positive one to the right. The widths are those of
    // the heading in TargetTable and must change together with them. The last place follows the
    // eighth directly, and the remark brings its own two spaces, so a row without one has no
    // trailing blanks.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8%9\n")
        .arg(name, -22)
        .arg(result.count, 10)
        .arg(result.timed() ? QString::number(result.rate(), 'f', 1) : QStringLiteral("-"), 11)
        .arg(time(latency.percentile(0.50)), 9)
        .arg(time(latency.percentile(0.99)), 9)
        .arg(time(latency.max()), 9)
        .arg(tally.timeouts(), 9)
        .arg(tally.badReplies(), 5)
        .arg(remark.isEmpty() ? QString() : QStringLiteral("  ") + remark);
}

} // namespace

// Expects at least one target for the table to make sense; TextReport calls it only then.
QString TargetTable(const RunReportInput& input) {
    QString text = QStringLiteral("\n%1 %2 %3 %4 %5 %6 %7 %8\n")
                       .arg(QStringLiteral("target"), -22)
                       .arg(QStringLiteral("exchanges"), 10)
                       .arg(QStringLiteral("rate/s"), 11)
                       .arg(QStringLiteral("p50 us"), 9)
                       .arg(QStringLiteral("p99 us"), 9)
                       .arg(QStringLiteral("max us"), 9)
                       .arg(QStringLiteral("time-outs"), 9)
                       .arg(QStringLiteral("bad"), 5);
    for (const TargetReport& target : input.targets)
        text += tableRow(target.part.name, target.result, *target.part.tally, target.failureText());
    // The total comes from the run's own result and tally, not from adding up the rows:
    // percentiles of several targets cannot be summed or averaged into those of the whole.
    const RunResult total = input.outcome.end.result.value_or(RunResult{});
    text += tableRow(QStringLiteral("total"), total, input.recorder.tally(), QString());
    return text + QLatin1Char('\n');
}

// Reads the rate asked for unchecked, so it may be called only for a run that has one. It returns
// whole report lines with their labels, unlike PaceText, which gives only a value.
QString ScheduleText(const RunReportInput& input, const RunResult& result) {
    const ScheduleFigures& schedule = input.recorder.schedule();
    const auto f = [](std::uint64_t ns) { return QString::number(us(ns), 'f', 1); };
    QString sent =
        QStringLiteral("%1 requests a second asked, %2 achieved; %3 held back (every "
                       "slot out at their time)")
            .arg(*input.options.rate, 0, 'f', 1)
            .arg(result.timed() ? QString::number(result.rate(), 'f', 1) : QStringLiteral("none"))
            .arg(schedule.heldBack);
    QString text = ReportLine(QStringLiteral("schedule"), sent);
    // Left out when no send was timed against its schedule. The empty label makes the line a
    // continuation of the one above.
    if (schedule.sendError.count())
        text += ReportLine(QString(), QStringLiteral("the others went p50 %1 us, p99 %2 us, at "
                                                     "most %3 us after their time")
                                          .arg(f(schedule.sendError.percentile(0.50)),
                                               f(schedule.sendError.percentile(0.99)),
                                               f(schedule.sendError.max())));
    // These times start when a request was due and not when it went. One due at 10 ms, sent at 14
    // ms and answered at 16 ms counts 6 ms here, though its response took 2 ms, so waiting caused
    // by a slow device is not hidden.
    const LatencyHistogram& corrected = schedule.corrected;
    if (corrected.count()) {
        QStringList ranks;
        for (const Percentile& p : input.options.percentiles)
            ranks << QStringLiteral("%1 %2").arg(p.label, f(corrected.percentile(p.fraction)));
        text += ReportLine(QStringLiteral("corrected (us)"),
                           ranks.join(QStringLiteral(", ")) +
                               QStringLiteral(", max %1").arg(f(corrected.max()))) +
                ReportLine(QString(), QStringLiteral("from when each request was to go"));
    }
    return text;
}

// Returns the value alone, and TextReport puts the label before it.
QString PaceText(const RunReportInput& input) {
    const PaceFigures& pace = input.recorder.pace();
    const QString every = QStringLiteral("a poll every %1 ms: %2 polls, ")
                              .arg(input.options.pollIntervalMs)
                              .arg(pace.polls);
    // A single late poll is enough for the pace to count as not kept; "kept" in the JSON follows
    // the same rule.
    if (pace.late == 0)
        return every + QStringLiteral("none late: the pace was kept");
    // Nanoseconds to ms with three decimals: 2500000 ns late reads "2.500 ms".
    return every + QStringLiteral("%1 late (the longest %2 ms late): the pace was not kept")
                       .arg(pace.late)
                       .arg(static_cast<double>(pace.longestLateNs) / 1e6, 0, 'f', 3);
}

// Has three results: the figures where the kernel stamped replies, a line "none" with the reason,
// or an empty text where there is nothing to explain. The caller can therefore append it without a
// check.
QString KernelTimesText(const RunReportInput& input) {
    const LatencyHistogram& kernel = input.recorder.kernelLatency();
    const HeadlessTestEntry& test = *input.options.test;
    if (kernel.count()) {
        const auto f = [](std::uint64_t ns) { return QString::number(us(ns), 'f', 1); };
        QStringList ranks;
        for (const Percentile& p : input.options.percentiles)
            ranks << QStringLiteral("%1 %2").arg(p.label, f(kernel.percentile(p.fraction)));
        return ReportLine(QStringLiteral("kernel (us)"),
                          ranks.join(QStringLiteral(", ")) +
                              QStringLiteral(", max %1, of %2 replies")
                                  .arg(f(kernel.max()))
                                  .arg(kernel.count())) +
               ReportLine(QString(), QStringLiteral("from the request leaving to the reply "
                                                    "arriving at the socket")) +
               ReportLine(QStringLiteral("client's share"),
                          QStringLiteral("p50 %1 us of each reply's time: the client's "
                                         "stack, its wake-up and brindle")
                              .arg(f(input.recorder.clientShare().percentile(0.50))));
    }
    QString why;
    // A test whose connections can be stamped owes a reason only if replies came: either the
    // stamps were switched off or the kernel gave none. Otherwise the reason is the test's own, if
    // it has one.
    if (test.kernelStamped && input.recorder.latency().count())
        why = input.options.noKernelStamps ? QStringLiteral("not asked for")
                                           : QStringLiteral("the kernel stamped no reply");
    else if (test.noKernelTimesWhy)
        why = QLatin1String(test.noKernelTimesWhy);
    return why.isEmpty() ? QString() : ReportLine(QStringLiteral("kernel (us)"), "none: " + why);
}

// Puts the report together from the top down, leaving out what does not apply to the run. A run
// that never began has no result and is reported from a default one, so the code below needs no
// check for a missing result.
QString TextReport(const RunReportInput& input) {
    const RunResult result = input.outcome.end.result.value_or(RunResult{});
    const ExchangeRecorder& recorder = input.recorder;
    const LatencyHistogram& latency = recorder.latency();
    QString text;
    const auto line = [&](const QString& label, const QString& value) {
        text += ReportLine(label, value);
    };
    // Without a measured time there is no rate to state, so the two opening lines are left out and
    // the report starts with the counts.
    if (result.timed()) {
        QString first = ReportFirstLine(result);
        first.chop(2); // the window's CR LF; a terminal ends a line with LF
        text += first + QLatin1Char('\n') + ReportSecondLine(result) + QStringLiteral("\n\n");
    }
    line(QStringLiteral("exchanges"), QString::number(result.count));
    line(QStringLiteral("time-outs"), QString::number(recorder.timeouts()));
    QStringList kinds;
    // Only kinds that occurred are listed, in the order of BadReplyKinds.
    for (const ReplyFault kind : BadReplyKinds)
        if (recorder.badReplies(kind))
            kinds << QStringLiteral("%1 %2")
                         .arg(QLatin1String(ReplyFaultName(kind)))
                         .arg(recorder.badReplies(kind));
    // The codes are hung on the last kind in the list, so Exception has to be the last of
    // BadReplyKinds. A kind placed after it would get the codes in its stead.
    if (recorder.badReplies(ReplyFault::Exception)) {
        QStringList codes;
        // Covers each value a code byte can have. The counter is an int because an 8-bit one would
        // wrap to 0 and never reach 256. Forty replies of code 2 read "[code 2: 40]".
        for (int code = 0; code < 256; ++code)
            if (const std::uint64_t n = recorder.exceptions(static_cast<std::uint8_t>(code)))
                codes << QStringLiteral("code %1: %2").arg(code).arg(n);
        kinds.last() += QStringLiteral(" [%1]").arg(codes.join(QStringLiteral(", ")));
    }
    // The kinds are used only when the sum is above 0, so the brackets are not printed around an
    // empty list.
    line(QStringLiteral("bad replies"), recorder.badReplies() == 0
                                            ? QStringLiteral("0")
                                            : QStringLiteral("%1 of the %2 exchanges (%3)")
                                                  .arg(recorder.badReplies())
                                                  .arg(result.count)
                                                  .arg(kinds.join(QStringLiteral(", "))));
    // Frames that answered no exchange, where there were any.
    if (const std::uint64_t late = recorder.tally().lateReplies())
        line(QStringLiteral("late replies"),
             QStringLiteral("%1 (to requests that had timed out)").arg(late));
    if (const std::uint64_t strays = recorder.tally().strayReplies())
        line(QStringLiteral("stray replies"),
             QStringLiteral("%1 (answered no request)").arg(strays));
    if (input.options.pollIntervalMs > 0)
        line(QStringLiteral("pace"), PaceText(input));
    // Guards the unchecked read of the rate in ScheduleText. The text comes with its own labels
    // and so is appended and not passed to `line`.
    if (input.options.rate)
        text += ScheduleText(input, result);
    if (const std::uint64_t lost = recorder.tally().lostRequests())
        line(QStringLiteral("lost requests"),
             QStringLiteral("%1 (out when the connection was lost)").arg(lost));
    // A run that reconnects shows its outages even when there were none, so that "0" is a
    // statement; another run has no such line. The ms are cut and not rounded: 2999999 ns reads 2
    // ms.
    if (input.options.reconnect) {
        const Outages& outages = recorder.outages();
        line(QStringLiteral("outages"), outages.count == 0
                                            ? QStringLiteral("0")
                                            : QStringLiteral("%1, %2 ms down, the longest %3 ms")
                                                  .arg(outages.count)
                                                  .arg(outages.totalNs / 1'000'000)
                                                  .arg(outages.longestNs / 1'000'000));
        // Each, placed in the run's time.
        for (const Outages::Span& span : outages.spans)
            line(QString(),
                 QStringLiteral("down %1-%2 s%3%4")
                     .arg(static_cast<double>(span.startNs) / 1e9, 0, 'f', 3)
                     .arg(static_cast<double>(span.endNs) / 1e9, 0, 'f', 3)
                     .arg(span.cameBack      ? QString()
                          : span.failedTries ? QStringLiteral(", to the end: it never came back")
                                             : QStringLiteral(", to the end"))
                     .arg(input.options.targets.size() > 1 && !input.targets.empty() &&
                                  span.device < input.options.targets.size()
                              ? QStringLiteral(" (%1)").arg(
                                    input.options.targets[span.device].name())
                              : QString()));
    }
    // Without a reply there is no smallest or largest time and no percentile to give, so both
    // lines are left out.
    if (latency.count()) {
        const auto f = [](double v) { return QString::number(v, 'f', 1); };
        // The mean and the deviation are already doubles in ns, so they are divided here; us()
        // takes whole ns and would drop their fraction.
        line(QStringLiteral("response (us)"),
             QStringLiteral("min %1, mean %2, max %3, stddev %4")
                 .arg(f(us(latency.min())), f(latency.mean() / 1000.0), f(us(latency.max())),
                      f(latency.stddev() / 1000.0)));
        QStringList ranks;
        for (const Percentile& p : input.options.percentiles)
            ranks << QStringLiteral("%1 %2").arg(p.label, f(us(latency.percentile(p.fraction))));
        line(QString(), ranks.join(QStringLiteral(", ")));
    }
    text += KernelTimesText(input);
    if (!input.targets.empty())
        text += TargetTable(input);
    // The test's own lines, for a test that has any; they get the whole input and come after the
    // common figures.
    if (input.facts)
        text += input.facts->text(input);
    // Held thresholds are listed as well as failed ones, so the report shows what was checked.
    for (const ThresholdCheck& check : input.checks)
        line(QStringLiteral("threshold"),
             check.passed ? QStringLiteral("%1 held").arg(check.option) : check.failureText());
    if (input.nothingMeasured)
        line(QStringLiteral("replies"), *input.nothingMeasured);
    // Always the last line. Completion is asked first and split by whether the count or something
    // else ended the run; then comes an interruption, and whatever remains was cut short and is
    // given with the name of its end.
    line(QStringLiteral("run"),
         input.outcome.completed() ? (input.outcome.end.kind == RunEnd::Kind::CountLimit
                                          ? QStringLiteral("finished (--count reached)")
                                          : QStringLiteral("finished"))
         : input.outcome.stopped()
             ? QStringLiteral("stopped (interrupted)")
             : QStringLiteral("cut short (%1)").arg(QLatin1String(RunEndName(input.outcome.end))));
    return text;
}

// Works from the JSON reports and not from the results, by the keys "rate", "latency_us" with
// "p99", and "exit_status". A renamed key gives no error here: its figures would just be missing
// from the summary.
QString RepeatSummary(const std::vector<QJsonObject>& runs) {
    std::vector<double> rates;
    std::vector<double> p99s;
    QStringList statuses;
    for (const QJsonObject& run : runs) {
        // A run without a rate has null there and is passed over, while its exit status is still
        // listed. Of three runs with one that never began, the summary says 3 runs but takes the
        // median of two.
        if (run.value(u"rate").isDouble())
            rates.push_back(run.value(u"rate").toDouble());
        // If the times are null or missing, toObject() gives an empty object and the value is
        // undefined, so the test below needs no step for that case.
        const QJsonValue p99 = run.value(u"latency_us").toObject().value(u"p99");
        if (p99.isDouble())
            p99s.push_back(p99.toDouble());
        statuses << QString::number(run.value(u"exit_status").toInt());
    }
    QString text = QStringLiteral("\n");
    text += ReportLine(QStringLiteral("runs"), QStringLiteral("%1 (exit statuses %2)")
                                                   .arg(runs.size())
                                                   .arg(statuses.join(QLatin1Char(' '))));
    // Needs at least one value, because the smallest and largest are read through iterators; the
    // calls below make sure of it. The spread is relative to the median: 5 at a median of 200
    // gives 2.5%. A median of 0 gives 0% and avoids a division by zero.
    const auto spreadOf = [](const std::vector<double>& v, const QString& unit, int decimals) {
        const double median = Median(v);
        const auto [low, high] = std::minmax_element(v.begin(), v.end());
        return QStringLiteral("median %1 %2, %3 to %4, spread %5% between runs")
            .arg(median, 0, 'f', decimals)
            .arg(unit)
            .arg(*low, 0, 'f', decimals)
            .arg(*high, 0, 'f', decimals)
            .arg(median > 0 ? RobustSpread(v) / median * 100 : 0.0, 0, 'f', 1);
    };
    if (!rates.empty())
        text += ReportLine(QStringLiteral("rate"), spreadOf(rates, QStringLiteral("msg/sec"), 3));
    if (!p99s.empty())
        text += ReportLine(QStringLiteral("p99"), spreadOf(p99s, QStringLiteral("us"), 1));
    return text;
}

namespace {

// The figures of a run, or of one target of it: ticks, count, rate,
// response times and their histogram, time-outs and bad replies. None
// where `measured` is false.
void figuresJson(QJsonObject& report, const std::optional<RunResult>& result,
                 const ExchangeTally& recorder, bool measured, const PercentileList& percentiles) {
    const LatencyHistogram& latency = recorder.latency();
    const QJsonValue null(QJsonValue::Null);
    // `measured` must be true only if there is a result, which is read unchecked behind it. Both
    // calls in JsonReport see to that. What was not measured is null and keeps its key, so a
    // reader finds the same keys in each report and can tell "none" from 0.
    report[QStringLiteral("ticks")] = measured ? QJsonValue(result->ticks) : null;
    // The time the rate is over, to the ns: a short run lasts less than a
    // tick.
    report[QStringLiteral("elapsed_ns")] =
        measured && result->elapsedNs > 0 ? QJsonValue(qint64(result->elapsedNs)) : null;
    report[QStringLiteral("count")] = measured ? QJsonValue(qint64(result->count)) : null;
    // As the report writes it, to the thousandth; none without a tick.
    const bool hasRate = measured && result->timed();
    report[QStringLiteral("rate")] = hasRate ? Rounded(result->rate(), 3) : null;
    // The same two lines as at the top of the text report, as an array, with the line end of the
    // first cut off again.
    if (hasRate) {
        QString first = ReportFirstLine(*result);
        first.chop(2);
        report[QStringLiteral("report")] = QJsonArray{first, ReportSecondLine(*result)};
    } else {
        report[QStringLiteral("report")] = null;
    }
    // Called whatever `measured` says, and writes its keys straight into the report from the
    // histogram.
    LatencyJson(latency, percentiles, report);
    report[QStringLiteral("timeouts")] =
        measured ? QJsonValue(static_cast<double>(recorder.timeouts())) : null;
    report[QStringLiteral("bad_replies")] =
        measured ? QJsonValue(static_cast<double>(recorder.badReplies())) : null;
    // Each kind is listed here even at 0, unlike in the text, so that the keys do not change from
    // run to run.
    QJsonObject kinds;
    for (const ReplyFault kind : BadReplyKinds)
        kinds[QLatin1String(ReplyFaultName(kind))] = static_cast<double>(recorder.badReplies(kind));
    report[QStringLiteral("bad_reply_kinds")] = measured ? QJsonValue(kinds) : null;
    // Frames that were no exchange's reply: late ones, to requests that had
    // timed out, and strays, which answered no request.
    report[QStringLiteral("late_replies")] =
        measured ? QJsonValue(static_cast<double>(recorder.lateReplies())) : null;
    report[QStringLiteral("stray_replies")] =
        measured ? QJsonValue(static_cast<double>(recorder.strayReplies())) : null;
    // Requests out when their connection or line was lost.
    report[QStringLiteral("lost_requests")] =
        measured ? QJsonValue(static_cast<double>(recorder.lostRequests())) : null;
    // Modbus exception replies by their code: {"2": 40}.
    QJsonObject codes;
    // Only codes that occurred are written, as 256 mostly empty entries would bury them. The keys
    // are decimal text, since JSON allows no numbers as keys.
    for (int code = 0; code < 256; ++code)
        if (const std::uint64_t n = recorder.exceptions(static_cast<std::uint8_t>(code)))
            codes[QString::number(code)] = static_cast<double>(n);
    report[QStringLiteral("exception_codes")] = measured ? QJsonValue(codes) : null;
}

// Each outage, from the run's start: when the device was lost, when the
// run measured again (or ended), and whether it did; with `targets` (a run
// of several), which one it was.
QJsonObject outagesJson(const Outages& outages, const std::vector<TcpTarget>& targets = {}) {
    QJsonArray list;
    // With one target the name would say nothing new. The outages of a single target in the
    // "targets" list come without names too, as their entry already has one.
    const bool named = targets.size() > 1;
    for (const Outages::Span& span : outages.spans) {
        QJsonObject one{
            {QStringLiteral("start_s"), Rounded(static_cast<double>(span.startNs) / 1e9, 3)},
            {QStringLiteral("end_s"), Rounded(static_cast<double>(span.endNs) / 1e9, 3)},
            {QStringLiteral("came_back"), span.cameBack},
            {QStringLiteral("failed_tries"), qint64(span.failedTries)}};
        // The device is an index into the targets, checked against their number before use; an
        // outage beyond it is written without a name.
        if (named && span.device < targets.size())
            one[QStringLiteral("target")] = targets[span.device].name();
        list.append(one);
    }
    // The ms keep one decimal here, where the text report cuts them to whole ones.
    return QJsonObject{
        {QStringLiteral("count"), qint64(outages.count)},
        {QStringLiteral("total_ms"), Rounded(static_cast<double>(outages.totalNs) / 1e6, 1)},
        {QStringLiteral("longest_ms"), Rounded(static_cast<double>(outages.longestNs) / 1e6, 1)},
        {QStringLiteral("list"), list}};
}

// The value is rounded by its key: three decimals for a rate, four for a response time, none for
// the rest, which are counts. A new threshold with a fractional value needs a case of its own here
// or it loses the fraction. The limit is written unrounded.
QJsonObject thresholdsJson(const std::vector<ThresholdCheck>& checks) {
    QJsonObject thresholds;
    for (const ThresholdCheck& check : checks)
        thresholds[check.key] =
            QJsonObject{{QStringLiteral("limit"), check.limit},
                        {QStringLiteral("value"),
                         Rounded(check.value, check.key == QLatin1String("min_rate")     ? 3
                                              : check.key == QLatin1String("max_p99_ms") ? 4
                                                                                         : 0)},
                        {QStringLiteral("passed"), check.passed}};
    return thresholds;
}

} // namespace

// Makes the whole report of one run. Sections that do not apply are null, so that most keys are
// there for a run of any kind; the code below says where a key is left out instead.
QJsonObject JsonReport(const RunReportInput& input) {
    const std::optional<RunResult>& result = input.outcome.end.result;
    const ExchangeRecorder& recorder = input.recorder;
    const QJsonValue null(QJsonValue::Null);
    // A run that never began has no figures at all; one that has figures
    // and no exchange has no response times.
    const bool measured = result.has_value() && recorder.begun();
    QJsonObject report;
    report[QStringLiteral("test")] = QLatin1String(input.options.test->name);
    report[QStringLiteral("settings")] = SettingsJson(input.options);
    // Given its own UTC offset explicitly, the start time is written with it, for example
    // "+02:00". Qt writes a plain local time without one, which could not be placed on another
    // machine.
    report[QStringLiteral("started")] =
        input.outcome.started.toOffsetFromUtc(input.outcome.started.offsetFromUtc())
            .toString(Qt::ISODateWithMs);
    report[QStringLiteral("version")] = QStringLiteral(BRINDLE_VERSION);
    figuresJson(report, result, recorder.tally(), measured, input.options.percentiles);
    // The kernel's times, where it stamped the connections, and the
    // client's share of each reply's time.
    report[QStringLiteral("kernel_latency_us")] =
        TimesJson(recorder.kernelLatency(), input.options.percentiles);
    report[QStringLiteral("client_share_us")] =
        TimesJson(recorder.clientShare(), input.options.percentiles);
    // An open loop's schedule, and its response times from when each
    // request was to go; none for a closed loop.
    const ScheduleFigures& schedule = recorder.schedule();
    // Taken from the recorder whether or not a rate was asked for; the schedule object below
    // depends on the rate.
    report[QStringLiteral("corrected_latency_us")] =
        TimesJson(schedule.corrected, input.options.percentiles);
    // `measured` is tested before the result is read, which may not exist otherwise. A run too
    // short to be timed keeps its schedule with a null rate achieved.
    report[QStringLiteral("schedule")] =
        input.options.rate && measured
            ? QJsonValue(
                  QJsonObject{{QStringLiteral("rate_asked"), Rounded(*input.options.rate, 3)},
                              {QStringLiteral("rate_achieved"),
                               result->timed() ? Rounded(result->rate(), 3) : null},
                              {QStringLiteral("held_back"), static_cast<double>(schedule.heldBack)},
                              {QStringLiteral("send_error_us"),
                               TimesJson(schedule.sendError, input.options.percentiles)}})
            : null;
    // A paced run's polls; none for a run flat out.
    const PaceFigures& pace = recorder.pace();
    // With no late poll the longest delay is null and not 0, and "kept" is true.
    report[QStringLiteral("pace")] =
        input.options.pollIntervalMs > 0 && measured
            ? QJsonValue(QJsonObject{
                  {QStringLiteral("poll_interval_ms"), input.options.pollIntervalMs},
                  {QStringLiteral("polls"), static_cast<double>(pace.polls)},
                  {QStringLiteral("late_polls"), static_cast<double>(pace.late)},
                  {QStringLiteral("longest_late_ms"),
                   pace.late ? Rounded(static_cast<double>(pace.longestLateNs) / 1e6, 3) : null},
                  {QStringLiteral("kept"), pace.late == 0}})
            : null;
    const Outages& outages = recorder.outages();
    // Written for every measured run, also one that does not reconnect, whereas the text shows
    // outages only for a run that does.
    report[QStringLiteral("outages")] =
        measured ? QJsonValue(outagesJson(outages, input.options.targets)) : null;
    QJsonArray timeline;
    // A run that never began gets an empty array here and in the steps below, not null, so a
    // reader can loop over either without a check.
    if (recorder.begun())
        for (const std::uint64_t n : recorder.perSecond())
            timeline.append(static_cast<double>(n));
    report[QStringLiteral("timeline")] = timeline;
    QJsonArray steps;
    if (recorder.begun())
        for (const std::uint32_t n : recorder.steps())
            steps.append(qint64(n));
    report[QStringLiteral("timeline_100ms")] = steps;
    QJsonArray intervals;
    for (const IntervalFigures& figures : input.intervals)
        intervals.append(IntervalReport::Json(figures, input.options.percentiles));
    report[QStringLiteral("intervals")] = intervals;
    report[QStringLiteral("completed")] = input.outcome.completed();
    report[QStringLiteral("end")] = QLatin1String(RunEndName(input.outcome.end));
    // An end before its time outranks "nothing measured" as the error. A run that completed and
    // measured something has no such key, even if a threshold failed.
    if (!input.outcome.completed())
        report[QStringLiteral("error")] = EndText(input.outcome, input.options);
    else if (input.nothingMeasured)
        report[QStringLiteral("error")] = *input.nothingMeasured;
    // The test's facts get the report as it stands and can add to it. The thresholds, targets and
    // exit status are set after them and so replace any key of the same name.
    if (input.facts)
        input.facts->json(input, report);
    report[QStringLiteral("thresholds")] = thresholdsJson(input.checks);
    // Only a run with target reports has this key; it is left out and not empty otherwise.
    if (!input.targets.empty()) {
        QJsonArray targets;
        for (const TargetReport& target : input.targets) {
            QJsonObject one;
            one[QStringLiteral("target")] = target.part.name;
            one[QStringLiteral("settings")] = target.part.settings;
            // The targets' results are copies of the run's and exist even if nothing was measured,
            // so they are passed on only for a measured run.
            figuresJson(one, measured ? std::optional(target.result) : std::nullopt,
                        *target.part.tally, measured, input.options.percentiles);
            // A part without outages of its own to track has no such key, while one that has them
            // in an unmeasured run gets null.
            if (target.part.outages)
                one[QStringLiteral("outages")] =
                    measured ? QJsonValue(outagesJson(*target.part.outages)) : null;
            // Says only that the target was measured and not lost. One that missed a threshold
            // still counts as completed, and its failure shows in "error".
            one[QStringLiteral("completed")] = measured && !target.part.lost;
            if (target.part.lost)
                one[QStringLiteral("end")] = QLatin1String(RunEndName(*target.part.lost));
            // Always present for a target, null when it did not fail, and includes failed
            // thresholds, unlike the run's own "error".
            one[QStringLiteral("error")] =
                target.failed() ? QJsonValue(target.failureText()) : null;
            one[QStringLiteral("thresholds")] = thresholdsJson(target.checks);
            targets.append(one);
        }
        report[QStringLiteral("targets")] = targets;
    }
    // Decided before the report is made and only passed on here; RepeatSummary lists it for each
    // run.
    report[QStringLiteral("exit_status")] = input.exitStatus;
    return report;
}
