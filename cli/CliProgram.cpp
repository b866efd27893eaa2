// SPDX-License-Identifier: GPL-3.0-or-later
#include "CliProgram.h"

#include "Acceptance.h"
#include "CommandLine.h"
#include "Doctor.h"
#include "DriverSelection.h"
#include "ExitStatus.h"
#include "HeadlessRun.h"
#include "ProgressLine.h"
#include "RunPlot.h"
#include "RunReport.h"
#include "TerminalView.h"
#include "driver/DeviceBrowser.h"
#include "driver/DriverState.h"
#include "platform/EventDispatcher.h"
#include "platform/HostLookup.h"
#include "platform/TickCounter.h"
#include "platform/dioapi/DioLibrary.h"
#include "platform/netdio/ModbusNetDio.h"
#include "settings/Constants.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

QtMessageHandler g_nextHandler = nullptr;

// The GUI application says when the session has no runtime folder and it
// takes one of its own; drawing a picture needs none, and a script's log
// should not carry the warning.
void dropRuntimeFolderNotice(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    if (type == QtWarningMsg &&
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR")))
        return;
    if (g_nextHandler)
        g_nextHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

int listDriver() {
    DioLibrary dio;
    DriverState driver;
    TerminalView view(false, nullptr);
    DeviceBrowser browser(dio, driver, view);
    if (!ListDriver(browser, stdout)) {
        std::fprintf(stderr, "brindle: %s\n", qPrintable(view.lastMessage()));
        return ExitCutShort;
    }
    return ExitPassed;
}

int runTest(const RunOptions& options) {
    MonotonicTickCounter ticks;
    MonotonicNanoClock clock;
    ModbusNetDio library;
    DioLibrary dio;
    SystemHostLookup hostLookup;
    const HeadlessServices services{ticks, clock, library, dio, hostLookup, ConnectTimeoutMs};
    const bool terminal = ::isatty(STDERR_FILENO) == 1;
    ProgressLine progress(options.durationMs);
    HeadlessRun run(options, services, terminal ? &progress : nullptr, terminal);
    const RunOutcome outcome = run.exec();
    progress.clear();

    const ExchangeRecorder& recorder = run.recorder();
    std::vector<ThresholdCheck> checks;
    int status = ExitCutShort;
    if (outcome.completed()) {
        checks = CheckThresholds(options.thresholds, *outcome.end.result, recorder);
        status = ExitPassed;
        for (const ThresholdCheck& check : checks)
            if (!check.passed) {
                std::fprintf(stderr, "brindle: threshold failed: %s\n",
                             qPrintable(check.failureText()));
                status = ExitThreshold;
            }
    } else if (outcome.end.reported()) {
        std::fprintf(stderr, "brindle: run cut short: %s\n", qPrintable(EndText(outcome, options)));
    }

    if (recorder.begun()) {
        QString failure;
        if (!options.samplesPath.isEmpty() &&
            !WriteSamples(options.samplesPath, recorder, failure)) {
            std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
            status = ExitCutShort;
        }
        if (!options.plotPath.isEmpty() &&
            !DrawRunPlot(options.plotPath, RunTitle(options), recorder, failure)) {
            std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
            status = ExitCutShort;
        }
    }
    const RunReportInput input{options, outcome, recorder, checks, status, run.link()};
    if (options.json) {
        std::fputs(QJsonDocument(JsonReport(input)).toJson(QJsonDocument::Indented).constData(),
                   stdout);
    } else if (recorder.begun()) {
        std::fputs(qPrintable(TextReport(input)), stdout);
    }
    std::fflush(stdout);
    return status;
}

} // namespace

int RunCliProgram(int& argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CliCommand command = ParseCliCommand(arguments);
    if (command.kind == CliCommand::Kind::Done)
        return command.exitStatus;

    UseProgramEventDispatcher();
    std::unique_ptr<QCoreApplication> app;
    if (!command.run.plotPath.isEmpty() && command.kind == CliCommand::Kind::Run) {
        // Drawing text needs the GUI's fonts; the offscreen platform gives
        // them with no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        g_nextHandler = qInstallMessageHandler(dropRuntimeFolderNotice);
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(AppName);
    if (command.kind == CliCommand::Kind::ListDriver)
        return listDriver();
    if (command.kind == CliCommand::Kind::Doctor)
        return RunDoctor(command.doctor);
    return runTest(command.run);
}
