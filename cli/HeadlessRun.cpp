#include "HeadlessRun.h"

#include "DriverSelection.h"
#include "StopSignal.h"
#include "TerminalView.h"
#include "driver/DeviceBrowser.h"
#include "driver/DriverState.h"
#include "driver/PortReadEngine.h"
#include "measure/Measurement.h"
#include "measure/TestState.h"
#include "platform/SerialControl.h"
#include "platform/SocketControl.h"
#include "platform/TcpTransport.h"
#include "serial/LineLimit.h"
#include "serial/SerialEngine.h"
#include "tcp/LibraryEngine.h"
#include "tcp/SocketEngine.h"

#include <QEventLoop>
#include <cmath>
#include <cstdio>

const char* RunEndName(RunOutcome::End end) {
    switch (end) {
    case RunOutcome::End::NotStarted:
        return "not-started";
    case RunOutcome::End::Finished:
        return "finished";
    case RunOutcome::End::MaxErrors:
        return "max-errors";
    case RunOutcome::End::Interrupted:
        return "interrupted";
    case RunOutcome::End::Failed:
        return "failed";
    case RunOutcome::End::CountLimit:
        return "count-limit";
    }
    return "?";
}

RecordingPlan PlanOf(const RunOptions& options) {
    RecordingPlan plan;
    plan.durationMs = options.durationMs;
    plan.timeoutMs = options.timeoutMs;
    plan.maxErrors = options.maxErrors;
    plan.keepSamples = !options.samplesPath.isEmpty();
    if (plan.keepSamples) {
        // What the run may reach: the line's limit on a serial line; else a
        // generous rate for the network, and more for a board.
        double perSecond = 200'000;
        if (options.test == HeadlessTest::Serial)
            perSecond = SerialLineLimit(options.serial) * 1.1;
        else if (options.test == HeadlessTest::Driver)
            perSecond = 2'000'000;
        plan.expectedExchanges =
            static_cast<std::size_t>(std::ceil(perSecond * options.durationMs / 1000.0) + 16);
    }
    return plan;
}

HeadlessRun::HeadlessRun(const RunOptions& options, const HeadlessServices& services,
                         RunProgress* progress, bool chatty)
    : m_options(options), m_services(services), m_chatty(chatty),
      m_recorder(services.clock, PlanOf(options), progress) {}

RunOutcome HeadlessRun::exec() {
    RunOutcome outcome;
    TestState state;
    state.WindowMs = m_options.durationMs;
    QEventLoop loop;
    bool ended = false;
    bool interrupted = false;
    TerminalView view(m_chatty, [&] {
        ended = true;
        loop.quit();
    });
    StopSignal stopSignal(m_recorder.stopFlag());
    // A test that runs on events ends at once: it is stopped, the figures
    // are those so far.
    QObject::connect(&stopSignal, &StopSignal::stopAsked, &loop, [&] {
        interrupted = true;
        ended = true;
        loop.quit();
    });
    const auto runLoop = [&] {
        if (!ended)
            loop.exec();
    };
    outcome.started = QDateTime::currentDateTime();

    switch (m_options.test) {
    case HeadlessTest::Serial: {
        SerialControl line;
        SerialEngine engine(line, m_services.ticks, state, view, &m_recorder);
        engine.start(m_options.serial);
        // Read with the line open, after the low-latency request: what the
        // run gets. The first request is out meanwhile; its reply waits.
        if (m_recorder.begun())
            m_link =
                LinkFindings{ReadSerialLinkFacts(m_options.serial.device), line.latencyRequest()};
        runLoop();
        engine.stop();
        break;
    }
    case HeadlessTest::Socket: {
        SocketControl socket(
            std::make_unique<TcpTransport>(m_services.hostLookup, m_services.connectTimeoutMs));
        SocketEngine engine(socket, m_services.ticks, state, view, &m_recorder);
        engine.start(SocketRun{m_options.host, m_options.port});
        runLoop();
        engine.stop();
        break;
    }
    case HeadlessTest::Library: {
        LibraryEngine engine(m_services.library, m_services.ticks, state, view, &m_recorder);
        LibraryRun run{m_options.host, m_options.port, QString::number(m_options.port)};
        run.timeoutMs = m_options.timeoutMs;
        engine.start(run);
        break;
    }
    case HeadlessTest::Driver: {
        DriverState driver;
        DeviceBrowser browser(m_services.driver, driver, view);
        QString failure;
        if (!OpenDriverPort(browser, m_options.driverDevice, m_options.driverModule,
                            m_options.driverPort, failure)) {
            // The driver's own text, when it gave one, was shown already.
            outcome.message = failure;
            std::fprintf(stderr, "brindle: %s\n", qPrintable(failure));
            return outcome;
        }
        PortReadEngine engine(m_services.driver, driver, m_services.ticks, state, view,
                              &m_recorder);
        engine.start(PortRun{m_options.driverPort});
        browser.closeDevice();
        break;
    }
    }

    if (m_recorder.begun())
        m_recorder.finish();
    if (view.result()) {
        outcome.result = *view.result();
        if (m_recorder.stopRequested())
            outcome.end = RunOutcome::End::Interrupted;
        else if (m_recorder.errorsReached())
            outcome.end = RunOutcome::End::MaxErrors;
        else if (outcome.result.ticks < m_options.durationMs)
            outcome.end = RunOutcome::End::CountLimit;
        else
            outcome.end = RunOutcome::End::Finished;
        if (outcome.end == RunOutcome::End::MaxErrors)
            outcome.message = QStringLiteral("%1 errors reached").arg(m_options.maxErrors);
        else if (outcome.end == RunOutcome::End::Interrupted)
            outcome.message = QStringLiteral("interrupted");
        else if (outcome.end == RunOutcome::End::CountLimit)
            outcome.message = QStringLiteral("the count reached %1 before the end of the run")
                                  .arg(outcome.result.count);
        return outcome;
    }
    if (m_recorder.begun())
        outcome.result = ReportResult(state, m_services.ticks.GetTickCount());
    if (interrupted || m_recorder.stopRequested()) {
        outcome.end =
            m_recorder.begun() ? RunOutcome::End::Interrupted : RunOutcome::End::NotStarted;
        outcome.message = QStringLiteral("interrupted");
    } else {
        outcome.end = m_recorder.begun() ? RunOutcome::End::Failed : RunOutcome::End::NotStarted;
        outcome.message = view.lastMessage();
    }
    return outcome;
}
