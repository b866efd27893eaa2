// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliProgram.h"

#include "Acceptance.h"
#include "CommandLine.h"
#include "ComparisonReport.h"
#include "Doctor.h"
#include "DriverSelection.h"
#include "HeadlessRun.h"
#include "IntervalReport.h"
#include "MetricsFile.h"
#include "OutputFile.h"
#include "ProgressLine.h"
#include "RunPlot.h"
#include "RunReport.h"
#include "SampleWriter.h"
#include "Scan.h"
#include "StandardStreams.h"
#include "StopSignal.h"
#include "TerminalView.h"
#include "TestTable.h"
#include "driver/DeviceBrowser.h"
#include "driver/DriverState.h"
#include "measure/SampleQueue.h"
#include "platform/EventDispatcher.h"
#include "platform/HostLookup.h"
#include "platform/QtMessages.h"
#include "platform/TickCounter.h"
#include "platform/dioapi/DioLibrary.h"
#include "platform/netdio/ModbusNetDio.h"
#include "settings/Constants.h"
#include "settings/ExitStatus.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

int listDriver(bool json) {
    DioLibrary dio(ProgramDioBackends());
    DriverState driver;
    TerminalView view(false, nullptr);
    DeviceBrowser browser(dio, driver, view);
    const auto listing = DriverListing(browser);
    if (!listing) {
        std::fprintf(stderr, "brindle: %s\n", qPrintable(view.lastMessage()));
        return ExitCutShort;
    }
    if (json)
        std::fputs(QJsonDocument(QJsonObject{{QStringLiteral("devices"), *listing}})
                       .toJson(QJsonDocument::Indented)
                       .constData(),
                   stdout);
    else
        PrintDriverListing(*listing, stdout);
    return ExitPassed;
}

// One run's figures as the program reports them.
struct ReportedRun {
    int status = ExitCutShort;
    QJsonObject json; // its JSON report
    QString text;     // its text report; empty for a run that never began
};

// Measures once and writes what only this run has: its samples, plot and
// metrics, and with --json-lines its lines (the summary's with `runNumber`,
// when there are several). The reports are the caller's to print.
ReportedRun measureOnce(const RunOptions& options, StopSignal& stop, std::FILE* out,
                        int runNumber) {
    ReportedRun reported;
    // The files are opened first: a path that cannot be written is known
    // before anything is measured.
    OutputFile samplesFile;
    OutputFile plotFile;
    QString failure;
    if ((!options.samplesPath.isEmpty() && !samplesFile.open(options.samplesPath, failure)) ||
        (!options.plotPath.isEmpty() && !plotFile.open(options.plotPath, failure))) {
        std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
        return reported;
    }
    std::optional<MetricsFile> metrics;
    if (!options.metricsPath.isEmpty()) {
        metrics.emplace(options.metricsPath, QLatin1String(options.test->name),
                        options.test->where(options));
        if (!metrics->write(nullptr, failure)) {
            std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
            return reported;
        }
    }
    std::unique_ptr<SampleQueue> samples;
    std::unique_ptr<SampleWriter> sampleWriter;
    if (samplesFile.isOpen()) {
        samples = std::make_unique<SampleQueue>();
        sampleWriter = std::make_unique<SampleWriter>(*samples, samplesFile);
    }

    MonotonicNanoClock clock;
    ModbusNetDio library;
    DioLibrary dio(ProgramDioBackends());
    SystemHostLookup hostLookup;
    const HeadlessServices services{clock, library, dio, hostLookup, ConnectTimeoutMs};
    const bool chatty = ::isatty(STDERR_FILENO) == 1 && !options.quiet;
    ProgressLine progress(options.timeLimited() ? options.durationMs : 0);
    IntervalReport intervals(options.jsonLines ? IntervalReport::Form::JsonLines
                             : options.intervalTable && !options.json ? IntervalReport::Form::Table
                                                                      : IntervalReport::Form::Kept,
                             out);
    IntervalSinks intervalSinks;
    intervalSinks.add(intervals);
    if (metrics)
        intervalSinks.add(*metrics);
    HeadlessRun run(options, services, stop, chatty ? &progress : nullptr, chatty, samples.get(),
                    &intervalSinks);
    if (metrics && options.test->parts)
        metrics->setParts([&options, &run] { return options.test->parts(options, run); });
    const RunOutcome outcome = run.exec();
    progress.clear();
    // The intervals' lines are out before anything else goes to their output.
    intervals.drain();

    const ExchangeRecorder& recorder = run.recorder();
    std::vector<ThresholdCheck> checks;
    std::optional<QString> nothingMeasured;
    std::vector<TargetReport> targets;
    int status = ExitCutShort;
    if (outcome.end.result)
        targets = TargetReports(options.test->parts ? options.test->parts(options, run)
                                                    : std::vector<RunPart>{},
                                *outcome.end.result, options.thresholds, options.perTarget);
    if (outcome.judged()) {
        if (outcome.stopped())
            std::fprintf(stderr, "brindle: interrupted: the figures are of the run so far\n");
        checks = CheckThresholds(options.thresholds, *outcome.end.result, recorder);
        nothingMeasured = NothingMeasured(*outcome.end.result, recorder.tally());
        status = ExitPassed;
        for (const ThresholdCheck& check : checks)
            if (!check.passed) {
                std::fprintf(stderr, "brindle: threshold failed: %s\n",
                             qPrintable(check.failureText()));
                status = ExitThreshold;
            }
        if (nothingMeasured) {
            std::fprintf(stderr, "brindle: %s\n", qPrintable(*nothingMeasured));
            status = ExitThreshold;
        }
        // A run that lost its device and never measured again did not
        // measure what its time was for (a run of parts says so of each).
        if (targets.empty() && recorder.outages().endedDown()) {
            const double lostS = static_cast<double>(recorder.outages().spans.back().startNs) / 1e9;
            if (recorder.outages().spans.size() == 1 && lostS < 0.001)
                std::fprintf(stderr, "brindle: the device was never reached before the run's "
                                     "end\n");
            else
                std::fprintf(stderr,
                             "brindle: the device was lost at %.3f s and never came back before "
                             "the run's end\n",
                             lostS);
            status = ExitThreshold;
        }
        // A target lost, silent or below a threshold of its own fails the
        // run as a threshold does; the others' figures stand.
        for (const TargetReport& target : targets)
            if (target.failed()) {
                std::fprintf(stderr, "brindle: %s: %s\n", qPrintable(target.part.name),
                             qPrintable(target.failureText()));
                status = ExitThreshold;
            }
    } else if (outcome.end.reported()) {
        std::fprintf(stderr, "brindle: run cut short: %s\n", qPrintable(EndText(outcome, options)));
    } else {
        std::fprintf(stderr, "brindle: %s\n", qPrintable(EndText(outcome, options)));
    }

    if (const std::uint64_t leftOut = intervals.leftOut()) {
        std::fprintf(stderr,
                     "brindle: %llu interval lines were left out: their output took none for "
                     "too long\n",
                     static_cast<unsigned long long>(leftOut));
        status = ExitCutShort;
    }
    if (metrics && !metrics->finish(recorder, failure)) {
        std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
        status = ExitCutShort;
    }
    if (sampleWriter && !sampleWriter->finish(failure)) {
        std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
        status = ExitCutShort;
    }
    if (plotFile.isOpen() && recorder.begun() &&
        !DrawRunPlot(plotFile, RunTitle(options), recorder,
                     options.test->rateLimit ? options.test->rateLimit(options) : std::nullopt,
                     failure)) {
        std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
        status = ExitCutShort;
    }
    const RunReportInput input{options, outcome,     recorder,        checks,
                               status,  run.facts(), nothingMeasured, intervals.intervals(),
                               targets};
    reported.status = status;
    reported.json = JsonReport(input);
    if (recorder.begun())
        reported.text = TextReport(input);
    if (options.jsonLines) {
        QJsonObject summary = reported.json;
        summary[QStringLiteral("type")] = QStringLiteral("summary");
        if (runNumber > 0)
            summary[QStringLiteral("run")] = runNumber;
        std::fputs(QJsonDocument(summary).toJson(QJsonDocument::Compact).append('\n').constData(),
                   out);
        std::fflush(out);
    }
    return reported;
}

// Runs the test as often as asked and writes what it found out. Returns
// the exit status: the worst run's.
int runTest(const RunOptions& options) {
    // One stop for every run: one that comes between them, or while the
    // figures are written, ends the runs and loses none.
    std::atomic<bool> stopped{false};
    StopSignal stop(stopped);
    OutputFile outputFile;
    QString failure;
    if (!options.outputPath.isEmpty() && !outputFile.open(options.outputPath, failure)) {
        std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
        return ExitCutShort;
    }
    // With the samples on standard output, the report goes to standard error.
    std::FILE* out = options.samplesPath == QLatin1String("-") ? stderr : stdout;
    const bool repeated = options.repeat > 1;
    const bool textOut = !options.json;
    int status = ExitPassed;
    QJsonArray runs;
    std::vector<QJsonObject> reports;
    for (int n = 1; n <= options.repeat && !stop.asked(); ++n) {
        if (repeated && !options.quiet)
            std::fprintf(stderr, "brindle: run %d of %d\n", n, options.repeat);
        ReportedRun run = measureOnce(options, stop, out, repeated ? n : 0);
        status = std::max(status, run.status);
        if (textOut) {
            if (repeated && !run.text.isEmpty())
                std::fprintf(out, "%srun %d of %d\n", n > 1 ? "\n" : "", n, options.repeat);
            std::fputs(run.text.toUtf8().constData(), out);
            std::fflush(out);
        }
        if (run.json.isEmpty())
            break; // an output could not be opened: nothing was measured
        runs.append(run.json);
        reports.push_back(std::move(run.json));
    }
    if (reports.empty())
        return status;
    if (repeated && textOut)
        std::fputs(RepeatSummary(reports).toUtf8().constData(), out);
    const QJsonObject document = repeated ? QJsonObject{{QStringLiteral("repeat"), options.repeat},
                                                        {QStringLiteral("runs"), runs},
                                                        {QStringLiteral("exit_status"), status}}
                                          : reports.front();
    const QByteArray json = QJsonDocument(document).toJson(QJsonDocument::Indented);
    if (options.json && !options.jsonLines)
        std::fputs(json.constData(), out);
    if (outputFile.isOpen()) {
        outputFile.write(json.constData(), static_cast<std::size_t>(json.size()));
        if (!outputFile.commit(failure)) {
            std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
            status = std::max(status, ExitCutShort);
        }
    }
    return status;
}

} // namespace

int RunCliProgram(int& argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CliCommand command = ParseCliCommand(arguments);
    if (command.kind == CliCommand::Kind::Done)
        return FinishStandardOutput(command.exitStatus);

    UseProgramEventDispatcher();
    std::unique_ptr<QCoreApplication> app;
    if (!command.run.plotPath.isEmpty() && command.kind == CliCommand::Kind::Run) {
        // Drawing text needs the GUI's fonts; the offscreen platform gives
        // them with no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        FilterQtMessages();
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(AppName);
    // The command line's text is for scripts as much as for people: the C
    // locale's numbers throughout, whatever the user's locale (the
    // application object took it from the environment).
    QLocale::setDefault(QLocale::c());
    std::setlocale(LC_NUMERIC, "C");
    int status = ExitPassed;
    if (command.kind == CliCommand::Kind::ListDriver)
        status = listDriver(command.run.json);
    else if (command.kind == CliCommand::Kind::Doctor)
        status = RunDoctor(command.doctor);
    else if (command.kind == CliCommand::Kind::Compare)
        status = RunComparisonReport(command.compare);
    else if (command.kind == CliCommand::Kind::Scan)
        status = RunScan(command.scan);
    else
        status = runTest(command.run);
    return FinishStandardOutput(status);
}
