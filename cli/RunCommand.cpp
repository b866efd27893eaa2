// SPDX-License-Identifier: GPL-3.0-or-later
// `brindle run TEST [options]`
#include "CliCommand.h"
#include "TestTable.h"
#include "settings/ExitStatus.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <limits>

namespace {

QString statusHelp() {
    return QStringLiteral("Exit status:\n"
                          "  %1   the run finished and every threshold held\n"
                          "  %2   a threshold failed (each one is named on standard error)\n"
                          "  %3   the run could not start or was cut short (device not opened,\n"
                          "      connection refused or not answered, --max-errors reached,\n"
                          "      Ctrl-C), or --samples or --plot could not be written\n"
                          "  %4  a bad option or value\n")
        .arg(ExitPassed)
        .arg(ExitThreshold)
        .arg(ExitCutShort)
        .arg(ExitBadUsage);
}

QString runHelp() {
    QString tests;
    for (const HeadlessTestEntry& entry : HeadlessTests())
        tests += QStringLiteral("  %1 %2\n")
                     .arg(QString::fromLatin1(entry.name).leftJustified(8))
                     .arg(QLatin1String(entry.summary));
    return QStringLiteral("Usage: brindle run TEST [options]\n"
                          "Runs one test with no window and prints its figures.\n\n"
                          "Tests:\n") +
           tests +
           QStringLiteral(
               "\n'brindle run TEST --help' lists the options of a test; 'brindle list driver'\n"
               "lists the driver library's devices, modules and ports; 'brindle doctor DEVICE'\n"
               "tells what is behind a serial device.\n\n");
}

// The options every test has.
QList<QCommandLineOption> commonOptions() {
    return {
        MakeOption("duration",
                   QStringLiteral("Length of the run (default %1 ms): 500ms, 90s, 10m, 2h; a "
                                  "bare number is in ms. The exchange that completes at or "
                                  "after its end still counts.")
                       .arg(MeasureWindowMs),
                   "TIME"),
        MakeOption("count",
                   QStringLiteral("Ends the run after N requests have settled, as ping -c: "
                                  "exchanges (good or bad replies) and time-outs together; or "
                                  "at its --duration if that comes first (without --duration, "
                                  "the run has no time limit)."),
                   "N"),
        MakeOption("warmup",
                   QStringLiteral("Exchanges made first and left out of every figure: N of "
                                  "them, or for a time (1s, 500ms); the run's length starts "
                                  "after them."),
                   "N|TIME"),
        MakeOption("timeout",
                   QStringLiteral("A reply not complete in this time is a time-out (default %1 "
                                  "ms): 20ms, 1s; a bare number is in ms; 0 waits for every "
                                  "reply as long as it takes.")
                       .arg(RunOptions().timeoutMs),
                   "TIME"),
        MakeOption("max-errors",
                   QStringLiteral("Ends the run once N time-outs and bad replies were counted."),
                   "N"),
        MakeOption("interval",
                   QStringLiteral("Prints the figures of each interval of this length as it "
                                  "ends, a line of a table (1s, 10s, 500ms; a bare number is in "
                                  "ms). Without it the intervals, of 1 s, are kept for --json "
                                  "(intervals), --json-lines and --metrics."),
                   "TIME"),
        MakeOption("reconnect",
                   QStringLiteral("Re-opens the line, connection or device when it is lost "
                                  "(closed, reset, a device error, --reconnect-after time-outs "
                                  "in a row) and goes on, trying again after 0.1 s, then up to "
                                  "every 5 s; the time down is counted as outages, never as "
                                  "exchanges or ticks.")),
        MakeOption("reconnect-after",
                   QStringLiteral("With --reconnect: N time-outs in a row lose the device."), "N"),
        MakeOption("json", QStringLiteral("Prints the figures as one JSON object.")),
        MakeOption("json-lines",
                   QStringLiteral("Prints one JSON object to a line: each interval as it ends, "
                                  "flushed, then the figures of the run.")),
        MakeOption("quiet", QStringLiteral("Prints only the figures: no progress line and no "
                                           "messages while the run goes (errors still go to "
                                           "standard error).")),
        MakeOption("samples",
                   QStringLiteral("Writes each request to FILE.csv as the run goes: when it "
                                  "ended, its response time in microseconds and how it went (ok, "
                                  "timeout, a bad reply's kind); - for standard output (the "
                                  "report then goes to standard error)."),
                   "FILE"),
        MakeOption("repeat",
                   QStringLiteral("Runs the test N times, one after the other (1 to 1000), for "
                                  "brindle compare to judge a change against the spread between "
                                  "runs: --json prints {\"runs\": [...]}, --json-lines each "
                                  "run's lines in turn, the text each run's report and the "
                                  "spread of their rates. The exit status is the worst run's."),
                   "N"),
        MakeOption("output",
                   QStringLiteral("Writes the JSON report (of every run, with --repeat) into FILE "
                                  "as well, while the text goes to standard output."),
                   "FILE"),
        MakeOption("plot",
                   QStringLiteral("Draws the response-time histogram and the rate into FILE.png."),
                   "FILE"),
        MakeOption("metrics",
                   QStringLiteral("Writes the run's figures for Prometheus (its text format, as "
                                  "node_exporter's textfile collector reads it) into FILE at "
                                  "each interval and at the end, replacing it whole each time."),
                   "FILE"),
        MakeOption("min-rate", QStringLiteral("Threshold: at least X msg/sec."), "X"),
        MakeOption("max-p99",
                   QStringLiteral("Threshold: the 99th percentile response time at most TIME: "
                                  "2ms, 800us; a bare number is in ms."),
                   "TIME"),
        MakeOption("max-timeouts", QStringLiteral("Threshold: at most N time-outs."), "N"),
        MakeOption("max-bad-replies", QStringLiteral("Threshold: at most N bad replies."), "N"),
        MakeOption("max-outages", QStringLiteral("Threshold: at most N outages."), "N"),
    };
}

// The file an output path names, to tell two of them apart: "-" for
// standard output, else the path with its links followed where it exists.
QString outputIdentity(const QString& path) {
    if (path == QLatin1String("-"))
        return path;
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// Two outputs written into one file would leave only the one written last.
OptionCheck differentOutputs(std::initializer_list<std::pair<const char*, QString>> outputs) {
    for (auto a = outputs.begin(); a != outputs.end(); ++a)
        for (auto b = a + 1; b != outputs.end(); ++b)
            if (!a->second.isEmpty() && !b->second.isEmpty() &&
                outputIdentity(a->second) == outputIdentity(b->second))
                return UsageError{
                    QStringLiteral("--%1 and --%2 both write %3: give each its own "
                                   "file")
                        .arg(QLatin1String(a->first), QLatin1String(b->first), b->second)};
    return std::nullopt;
}

OptionCheck readCommonOptions(const QCommandLineParser& parser, RunOptions& run) {
    constexpr std::int64_t maxMs = RunOptions::LongestMs;
    if (parser.isSet(QStringLiteral("count"))) {
        if (auto e = ReadWholeNumber(parser, "count", 1,
                                     std::numeric_limits<std::int64_t>::max() / 10, run.countLimit))
            return e;
        run.durationMs = static_cast<std::int32_t>(maxMs);
    }
    if (auto e = ReadWholeMs(parser, "duration", 1, maxMs, run.durationMs))
        return e;
    if (auto e = ReadWholeMs(parser, "timeout", 0, maxMs, run.timeoutMs))
        return e;
    if (parser.isSet(QStringLiteral("warmup"))) {
        const QString text = parser.value(QStringLiteral("warmup"));
        if (const auto n =
                StrictWholeNumber(text, 1, std::numeric_limits<std::int64_t>::max() / 10))
            run.warmupExchanges = static_cast<std::uint64_t>(*n);
        else if (auto e = ReadWholeMs(parser, "warmup", 1, maxMs, run.warmupMs))
            return UsageError{QStringLiteral("--warmup needs a number of exchanges, or a time such "
                                             "as 1s or 500ms, not '%1'")
                                  .arg(text)};
    }
    if (auto e = ReadWhole(parser, "max-errors", 1, std::numeric_limits<std::int32_t>::max(),
                           run.maxErrors))
        return e;
    if (auto e = ReadWholeMs(parser, "interval", 1, maxMs, run.intervalMs))
        return e;
    run.intervalTable = parser.isSet(QStringLiteral("interval"));
    run.reconnect = parser.isSet(QStringLiteral("reconnect"));
    if (auto e = ReadWhole(parser, "reconnect-after", 1, std::numeric_limits<std::int32_t>::max(),
                           run.reconnectAfterTimeouts))
        return e;
    if (run.reconnectAfterTimeouts > 0 && !run.reconnect)
        return UsageError{QStringLiteral("--reconnect-after is for a run with --reconnect")};
    run.jsonLines = parser.isSet(QStringLiteral("json-lines"));
    if (run.jsonLines && parser.isSet(QStringLiteral("json")))
        return UsageError{QStringLiteral("--json and --json-lines are two forms of one report: "
                                         "give one of them")};
    run.json = parser.isSet(QStringLiteral("json")) || run.jsonLines;
    run.quiet = parser.isSet(QStringLiteral("quiet"));
    if (auto e = ReadText(parser, "samples", false, run.samplesPath))
        return e;
    if (auto e = ReadText(parser, "plot", false, run.plotPath))
        return e;
    if (auto e = ReadText(parser, "metrics", false, run.metricsPath))
        return e;
    if (auto e = ReadText(parser, "output", false, run.outputPath))
        return e;
    if (auto e = differentOutputs({{"samples", run.samplesPath},
                                   {"plot", run.plotPath},
                                   {"metrics", run.metricsPath},
                                   {"output", run.outputPath}}))
        return e;
    if (auto e = ReadWhole(parser, "repeat", 1, 1000, run.repeat))
        return e;
    if (run.repeat > 1)
        for (const auto& [name, path] :
             {std::pair{"samples", run.samplesPath}, std::pair{"plot", run.plotPath}})
            if (!path.isEmpty())
                return UsageError{QStringLiteral("--%1 is of one run: give it without --repeat")
                                      .arg(QLatin1String(name))};
    if (auto e = ReadNonNegative(parser, "min-rate", run.thresholds.minRate))
        return e;
    if (auto e = ReadTimeMs(parser, "max-p99", run.thresholds.maxP99Ms))
        return e;
    if (run.thresholds.maxP99Ms) {
        // The unit typed, for the messages: a bare number is in ms.
        QString unit = parser.value(QStringLiteral("max-p99"))
                           .remove(QRegularExpression(QStringLiteral("^[0-9.]+")));
        if (unit == QStringLiteral("\u00b5s"))
            unit = QStringLiteral("us");
        if (!unit.isEmpty())
            run.thresholds.maxP99Unit = unit;
    }
    for (const auto& [name, into] : {std::pair{"max-timeouts", &run.thresholds.maxTimeouts},
                                     std::pair{"max-bad-replies", &run.thresholds.maxBadReplies},
                                     std::pair{"max-outages", &run.thresholds.maxOutages}}) {
        if (!parser.isSet(QLatin1String(name)))
            continue;
        std::int64_t most = 0;
        if (auto e = ReadWholeNumber(parser, name, 0, std::numeric_limits<std::int64_t>::max() / 10,
                                     most))
            return e;
        *into = static_cast<std::uint64_t>(most);
    }
    return std::nullopt;
}

} // namespace

CommandReading ReadRunCommand(const QStringList& arguments) {
    const QString testName = arguments.value(2);
    if (testName.isEmpty())
        return CommandReading::failed(
            QStringLiteral("'run' needs a test: %1").arg(HeadlessTestNames()),
            QStringLiteral("brindle run"));
    if (testName == QLatin1String("--version")) {
        std::fputs(qPrintable(VersionText()), stdout);
        return {CliCommand::done(ExitPassed), std::nullopt, {}};
    }
    if (testName == QLatin1String("--help") || testName == QLatin1String("-h")) {
        std::fputs(qPrintable(runHelp() + statusHelp()), stdout);
        return {CliCommand::done(ExitPassed), std::nullopt, {}};
    }
    const HeadlessTestEntry* test = FindHeadlessTest(testName);
    if (!test)
        return CommandReading::failed(
            QStringLiteral("unknown test '%1': %2").arg(testName, HeadlessTestNames()),
            QStringLiteral("brindle run"));

    const QString helpCommand = QStringLiteral("brindle run ") + testName;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures %1.").arg(test->summary));
    const QList<QCommandLineOption> testOptions = test->options();
    // A test of one host takes it as its argument as well, as ping does.
    const bool takesHost =
        std::any_of(testOptions.begin(), testOptions.end(), [](const QCommandLineOption& o) {
            return o.names().contains(QStringLiteral("host"));
        });
    parser.addOptions(testOptions);
    parser.addOptions(commonOptions());
    if (takesHost)
        parser.addPositionalArgument(QStringLiteral("HOST[:PORT]"),
                                     QStringLiteral("The module, as --host gives it."),
                                     QStringLiteral("[HOST[:PORT]]"));
    if (auto reading = ParseCommandWords(parser, arguments.mid(2),
                                         QStringLiteral("Usage: ") + helpCommand +
                                             (takesHost ? QStringLiteral(" [options] [HOST[:PORT]]")
                                                        : QStringLiteral(" [options]")),
                                         statusHelp(), helpCommand))
        return *reading;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > (takesHost ? 1 : 0))
        return CommandReading::failed(
            QStringLiteral("unexpected argument '%1'").arg(positional.value(takesHost ? 1 : 0)),
            helpCommand);

    CliCommand command;
    command.kind = CliCommand::Kind::Run;
    command.run.test = test;
    command.run.hostArgument = positional.value(0);
    OptionCheck check = test->read(parser, command.run);
    if (!check)
        check = readCommonOptions(parser, command.run);
    if (check)
        return {{}, check, helpCommand};
    return {command, std::nullopt, helpCommand};
}
