// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliProgram.h"

#include "Acceptance.h"
#include "CommandLine.h"
#include "ComparisonReport.h"
#include "Doctor.h"
#include "DriverSelection.h"
#include "HeadlessRun.h"
#include "IntervalReport.h"
#include "MergeReport.h"
#include "ProgressLine.h"
#include "RunOutputs.h"
#include "RunReport.h"
#include "Scan.h"
#include "ServedFigures.h"
#include "StandardStreams.h"
#include "StopSignal.h"
#include "TerminalView.h"
#include "TestTable.h"
#include "driver/DeviceBrowser.h"
#include "driver/DriverState.h"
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
#include <malloc.h>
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

// Tells `failure` on standard error: what could not be written.
void tellFailure(const QString& failure) {
    std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
}

// How the run is judged: its thresholds, whether it measured anything, and
// each part's, told on standard error as they fail. The exit status.
int judge(const RunOptions& options, const RunOutcome& outcome, const ExchangeRecorder& recorder,
          const std::vector<TargetReport>& targets, std::vector<ThresholdCheck>& checks,
          std::optional<QString>& nothingMeasured) {
    if (!outcome.judged()) {
        if (outcome.end.reported())
            std::fprintf(stderr, "brindle: run cut short: %s\n",
                         qPrintable(EndText(outcome, options)));
        else
            std::fprintf(stderr, "brindle: %s\n", qPrintable(EndText(outcome, options)));
        return ExitCutShort;
    }
    if (outcome.stopped())
        std::fprintf(stderr, "brindle: interrupted: the figures are of the run so far\n");
    checks = CheckThresholds(options.thresholds, *outcome.end.result, recorder);
    nothingMeasured = NothingMeasured(*outcome.end.result, recorder.tally());
    int status = ExitPassed;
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
    return status;
}

// Measures once with `services` and tells the outputs as it goes.
ReportedRun measureWith(const RunOptions& options, const HeadlessServices& services,
                        StopSignal& stop, std::FILE* out,
                        const std::vector<std::unique_ptr<RunOutput>>& outputs) {
    QString failure;
    const bool chatty = ::isatty(STDERR_FILENO) == 1 && !options.quiet;
    ProgressLine progress(options.timeLimited() ? options.durationMs : 0);
    IntervalReport intervals(options.jsonLines ? IntervalReport::Form::JsonLines
                             : options.intervalTable && !options.json ? IntervalReport::Form::Table
                                                                      : IntervalReport::Form::Kept,
                             out, options.intervalMs, options.percentiles);
    IntervalSinks intervalSinks;
    intervalSinks.add(intervals);
    RunWiring wiring{intervalSinks};
    for (const auto& output : outputs)
        output->wire(wiring);
    HeadlessRun run(options, services, stop, chatty ? &progress : nullptr, chatty, wiring.samples,
                    &intervalSinks, wiring.capture);
    for (const auto& output : outputs)
        output->started(run);
    const RunOutcome outcome = run.exec();
    progress.clear();
    // The intervals' lines are out before anything else goes to their output.
    intervals.drain();

    const ExchangeRecorder& recorder = run.recorder();
    std::vector<TargetReport> targets;
    if (outcome.end.result && options.test->parts)
        targets = TargetReports(options.test->parts(options, run), *outcome.end.result,
                                options.thresholds, options.perTarget);
    std::vector<ThresholdCheck> checks;
    std::optional<QString> nothingMeasured;
    int status = judge(options, outcome, recorder, targets, checks, nothingMeasured);
    if (const std::uint64_t leftOut = intervals.leftOut()) {
        std::fprintf(stderr,
                     "brindle: %llu interval lines were left out: their output took none for "
                     "too long\n",
                     static_cast<unsigned long long>(leftOut));
        status = ExitCutShort;
    }
    for (const auto& output : outputs)
        if (!output->finish(outcome, recorder, failure)) {
            tellFailure(failure);
            status = ExitCutShort;
        }
    const RunReportInput input{options, outcome,     recorder,        checks,
                               status,  run.facts(), nothingMeasured, intervals.intervals(),
                               targets};
    ReportedRun reported;
    reported.status = status;
    reported.json = JsonReport(input);
    if (recorder.begun())
        reported.text = TextReport(input);
    return reported;
}

// The program's own clock, libraries and host lookup, for as long as `use`
// runs on this thread.
void withProgramServices(int connectTimeoutMs, const ProbeRuns::ServicesUser& use) {
    MonotonicNanoClock clock;
    ModbusNetDio library;
    DioLibrary dio(ProgramDioBackends());
    SystemHostLookup hostLookup;
    use(HeadlessServices{clock, library, dio, hostLookup, connectTimeoutMs});
}

// Measures once and tells the outputs as it goes; returns the run's
// reports, or none when an output could not be opened (nothing was
// measured then).
std::optional<ReportedRun> measureOnce(const RunOptions& options, StopSignal& stop, std::FILE* out,
                                       const std::vector<std::unique_ptr<RunOutput>>& outputs) {
    QString failure;
    for (const auto& output : outputs)
        if (!output->open(failure)) {
            tellFailure(failure);
            return std::nullopt;
        }
    std::optional<ReportedRun> reported;
    withProgramServices(ConnectTimeoutMs, [&](const HeadlessServices& services) {
        reported = measureWith(options, services, stop, out, outputs);
    });
    return reported;
}

// Runs the test as often as asked and tells the outputs what it found
// out, `served` among them if it is served. Returns the exit status: the
// worst run's. One stop for every run: one that comes between them, or
// while the figures are written, ends the runs and loses none.
int runTest(const RunOptions& options, StopSignal& stop, ServedFigures* served = nullptr) {
    // With the samples or the capture on standard output, the report goes to
    // standard error.
    std::FILE* out =
        options.samplesPath == QLatin1String("-") || options.capturePath == QLatin1String("-")
            ? stderr
            : stdout;
    const std::vector<std::unique_ptr<RunOutput>> outputs = RunOutputsOf(options, out, served);
    QString failure;
    for (const auto& output : outputs)
        if (!output->prepare(failure)) {
            tellFailure(failure);
            return ExitCutShort;
        }
    const bool repeated = options.repeat > 1;
    int status = ExitPassed;
    std::vector<QJsonObject> reports;
    for (int n = 1; n <= options.repeat && !stop.asked(); ++n) {
        if (repeated && !options.quiet)
            std::fprintf(stderr, "brindle: run %d of %d\n", n, options.repeat);
        const std::optional<ReportedRun> run = measureOnce(options, stop, out, outputs);
        if (!run) { // an output could not be opened: what was measured is still told
            status = std::max(status, int(ExitCutShort));
            break;
        }
        status = std::max(status, run->status);
        for (const auto& output : outputs)
            output->reported(*run, repeated ? n : 0);
        reports.push_back(run->json);
    }
    if (reports.empty())
        return status;
    QJsonArray runs;
    for (const QJsonObject& report : reports)
        runs.append(report);
    const QJsonObject document = repeated ? QJsonObject{{QStringLiteral("repeat"), options.repeat},
                                                        {QStringLiteral("runs"), runs},
                                                        {QStringLiteral("exit_status"), status}}
                                          : reports.front();
    for (const auto& output : outputs)
        if (!output->allReported(reports, document, failure)) {
            tellFailure(failure);
            status = std::max(status, int(ExitCutShort));
        }
    return status;
}

// Serves the figures of the configuration's targets as they are measured,
// until a stop. SIGHUP reads the configuration again: a good one ends the
// run and the next one measures it, the counters of the targets that stay
// going on; a bad one is told, and the run goes on as it was.
int runServe(RunOptions options) {
    std::atomic<bool> stopped{false};
    StopSignal stop(stopped, StopSignal::HangUp::Reloads);
    ServedFigures served(options, withProgramServices);
    QString failure;
    if (!served.listen(failure)) {
        tellFailure(failure);
        return ExitCutShort;
    }
    std::optional<RunOptions> next;
    QObject::connect(&stop, &StopSignal::reloadAsked, [&] {
        const CommandReading reading = ReadServeCommand(options.serve->arguments);
        if (reading.error) {
            std::fprintf(stderr, "brindle: the configuration is not reloaded: %s\n",
                         qPrintable(reading.error->message));
            return;
        }
        RunOptions read = reading.command.run;
        if (read.serve->address != options.serve->address ||
            read.serve->port != options.serve->port)
            std::fprintf(stderr,
                         "brindle: --listen is not changed by a reload: it still "
                         "listens on %s\n",
                         qPrintable(MetricsServer::EndpointText(options.serve->address,
                                                                options.serve->port)));
        read.serve = options.serve;
        next = std::move(read);
        stop.endRun();
    });
    for (;;) {
        const int status = runTest(options, stop, &served);
        if (!next || stop.asked())
            return status;
        options = std::move(*next);
        next.reset();
        // What the run's threads freed goes back to the system, rather than
        // staying with their arenas for threads that will not come again.
        malloc_trim(0);
        served.configure(options);
        std::fprintf(stderr, "brindle: the configuration is reloaded: %zu targets\n",
                     options.targets.size());
    }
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
    else if (command.kind == CliCommand::Kind::Merge)
        status = RunMergeReport(command.merge);
    else if (command.kind == CliCommand::Kind::Scan)
        status = RunScan(command.scan);
    else if (command.run.serve)
        status = runServe(command.run);
    else {
        std::atomic<bool> stopped{false};
        StopSignal stop(stopped);
        status = runTest(command.run, stop);
    }
    return FinishStandardOutput(status);
}
