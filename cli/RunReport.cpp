// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunReport.h"

#include "ReportLine.h"
#include "TestTable.h"

#include <QFile>
#include <QJsonArray>
#include <QSaveFile>
#include <cmath>
#include <cstdio>

#ifndef BRINDLE_VERSION
#define BRINDLE_VERSION "0"
#endif

namespace {

double us(std::uint64_t ns) {
    return static_cast<double>(ns) / 1000.0;
}

struct Percentile {
    const char* key;
    const char* label;
    double fraction;
};
constexpr Percentile Percentiles[] = {
    {"p50", "p50", 0.50}, {"p90", "p90", 0.90}, {"p99", "p99", 0.99}, {"p999", "p99.9", 0.999}};

constexpr ReplyFault FaultKinds[] = {
    ReplyFault::Start,    ReplyFault::Address, ReplyFault::Terminator, ReplyFault::Checksum,
    ReplyFault::Function, ReplyFault::Header,  ReplyFault::Unit,       ReplyFault::Length};

} // namespace

double RunReportInput::rate() const {
    const auto& result = outcome.end.result;
    return result && result->ticks > 0 ? result->rate() : 0.0;
}

QJsonObject SettingsJson(const RunOptions& options) {
    QJsonObject settings;
    options.test->settingsJson(options, settings);
    settings[QStringLiteral("duration_ms")] = options.durationMs;
    settings[QStringLiteral("timeout_ms")] = options.timeoutMs;
    if (options.maxErrors > 0)
        settings[QStringLiteral("max_errors")] = options.maxErrors;
    const Thresholds& t = options.thresholds;
    if (t.minRate)
        settings[QStringLiteral("min_rate")] = *t.minRate;
    if (t.maxP99Ms)
        settings[QStringLiteral("max_p99_ms")] = *t.maxP99Ms;
    if (t.maxTimeouts)
        settings[QStringLiteral("max_timeouts")] = static_cast<double>(*t.maxTimeouts);
    return settings;
}

QString RunTitle(const RunOptions& options) {
    return QStringLiteral("brindle run %1: %2, %3 ms")
        .arg(QLatin1String(options.test->name), options.test->where(options))
        .arg(options.durationMs);
}

QString TextReport(const RunReportInput& input) {
    const RunResult result = input.outcome.end.result.value_or(RunResult{});
    const ExchangeRecorder& recorder = input.recorder;
    const LatencyHistogram& latency = recorder.latency();
    QString text;
    const auto line = [&](const QString& label, const QString& value) {
        text += ReportLine(label, value);
    };
    QString first = ReportFirstLine(result);
    first.chop(2); // the window's CR LF; a terminal ends a line with LF
    text += first + QLatin1Char('\n') + ReportSecondLine(result) + QStringLiteral("\n\n");
    line(QStringLiteral("exchanges"), QString::number(result.count));
    line(QStringLiteral("time-outs"), QString::number(recorder.timeouts()));
    QStringList kinds;
    for (const ReplyFault kind : FaultKinds)
        if (recorder.badReplies(kind))
            kinds << QStringLiteral("%1 %2")
                         .arg(QLatin1String(ReplyFaultName(kind)))
                         .arg(recorder.badReplies(kind));
    line(QStringLiteral("bad replies"),
         QString::number(recorder.badReplies()) +
             (kinds.isEmpty()
                  ? QString()
                  : QStringLiteral(" (") + kinds.join(QStringLiteral(", ")) + QStringLiteral(")")));
    if (latency.count()) {
        const auto f = [](double v) { return QString::number(v, 'f', 1); };
        line(QStringLiteral("response (us)"),
             QStringLiteral("min %1, mean %2, max %3, stddev %4")
                 .arg(f(us(latency.min())), f(latency.mean() / 1000.0), f(us(latency.max())),
                      f(latency.stddev() / 1000.0)));
        QStringList ranks;
        for (const Percentile& p : Percentiles)
            ranks << QStringLiteral("%1 %2").arg(QLatin1String(p.label),
                                                 f(us(latency.percentile(p.fraction))));
        line(QString(), ranks.join(QStringLiteral(", ")));
    }
    if (input.options.test->reportText)
        text += input.options.test->reportText(input);
    for (const ThresholdCheck& check : input.checks)
        line(QStringLiteral("threshold"),
             check.passed ? QStringLiteral("%1 held").arg(check.name) : check.failureText());
    line(QStringLiteral("run"),
         input.outcome.completed()
             ? QStringLiteral("finished")
             : QStringLiteral("cut short (%1)").arg(QLatin1String(RunEndName(input.outcome.end))));
    return text;
}

QJsonObject JsonReport(const RunReportInput& input) {
    const RunResult result = input.outcome.end.result.value_or(RunResult{});
    const ExchangeRecorder& recorder = input.recorder;
    const LatencyHistogram& latency = recorder.latency();
    QJsonObject report;
    report[QStringLiteral("test")] = QLatin1String(input.options.test->name);
    report[QStringLiteral("settings")] = SettingsJson(input.options);
    report[QStringLiteral("started")] =
        input.outcome.started.toOffsetFromUtc(input.outcome.started.offsetFromUtc())
            .toString(Qt::ISODateWithMs);
    report[QStringLiteral("version")] = QStringLiteral(BRINDLE_VERSION);
    report[QStringLiteral("ticks")] = result.ticks;
    report[QStringLiteral("count")] = result.count;
    // As the report writes it, to the thousandth.
    report[QStringLiteral("rate")] = std::round(input.rate() * 1000.0) / 1000.0;
    QString first = ReportFirstLine(result);
    first.chop(2);
    report[QStringLiteral("report")] = QJsonArray{first, ReportSecondLine(result)};
    QJsonObject times;
    times[QStringLiteral("min")] = us(latency.min());
    times[QStringLiteral("mean")] = latency.mean() / 1000.0;
    for (const Percentile& p : Percentiles)
        times[QLatin1String(p.key)] = us(latency.percentile(p.fraction));
    times[QStringLiteral("max")] = us(latency.max());
    times[QStringLiteral("stddev")] = latency.stddev() / 1000.0;
    times[QStringLiteral("count")] = static_cast<double>(latency.count());
    report[QStringLiteral("latency_us")] = times;
    report[QStringLiteral("timeouts")] = static_cast<double>(recorder.timeouts());
    report[QStringLiteral("bad_replies")] = static_cast<double>(recorder.badReplies());
    QJsonObject kinds;
    for (const ReplyFault kind : FaultKinds)
        kinds[QLatin1String(ReplyFaultName(kind))] = static_cast<double>(recorder.badReplies(kind));
    report[QStringLiteral("bad_reply_kinds")] = kinds;
    QJsonArray timeline;
    if (recorder.begun())
        for (const std::uint64_t n : recorder.perSecond())
            timeline.append(static_cast<double>(n));
    report[QStringLiteral("timeline")] = timeline;
    report[QStringLiteral("completed")] = input.outcome.completed();
    report[QStringLiteral("end")] = QLatin1String(RunEndName(input.outcome.end));
    if (!input.outcome.completed())
        report[QStringLiteral("error")] = EndText(input.outcome, input.options);
    if (input.options.test->reportJson)
        input.options.test->reportJson(input, report);
    QJsonObject thresholds;
    for (const ThresholdCheck& check : input.checks)
        thresholds[check.name] = QJsonObject{{QStringLiteral("limit"), check.limit},
                                             {QStringLiteral("value"), check.value},
                                             {QStringLiteral("passed"), check.passed}};
    report[QStringLiteral("thresholds")] = thresholds;
    report[QStringLiteral("exit_status")] = input.exitStatus;
    return report;
}

bool WriteSamples(const QString& path, const ExchangeRecorder& recorder, QString& failure) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        failure = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.write("exchange,microseconds\n");
    char line[64];
    std::uint64_t number = 0;
    for (const std::uint64_t ns : recorder.samples()) {
        // Whole numbers only: the C library would write the locale's decimal
        // separator, and a comma would split the field.
        const int n = std::snprintf(
            line, sizeof line, "%llu,%llu.%03llu\n", static_cast<unsigned long long>(++number),
            static_cast<unsigned long long>(ns / 1000), static_cast<unsigned long long>(ns % 1000));
        file.write(line, n);
    }
    if (!file.commit()) {
        failure = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
