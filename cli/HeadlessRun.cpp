// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeadlessRun.h"

#include "StopSignal.h"
#include "TerminalView.h"
#include "TestTable.h"
#include "measure/CheckedRule.h"
#include "measure/Measurement.h"

#include <QEventLoop>
#include <cmath>

const char* RunEndName(const RunEnd& end) {
    if (!end.result)
        return "not-started";
    switch (end.kind) {
    case RunEnd::Kind::Finished:
        return "finished";
    case RunEnd::Kind::CountLimit:
        return "count-limit";
    case RunEnd::Kind::ErrorLimit:
        return "max-errors";
    case RunEnd::Kind::Interrupted:
        return "interrupted";
    default:
        return "failed";
    }
}

QString EndText(const RunOutcome& outcome, const RunOptions& options) {
    const RunEnd& end = outcome.end;
    switch (end.kind) {
    case RunEnd::Kind::Finished:
        return QString();
    case RunEnd::Kind::ErrorLimit:
        return QStringLiteral("%1 errors reached").arg(options.maxErrors);
    case RunEnd::Kind::Interrupted:
        return QStringLiteral("interrupted");
    case RunEnd::Kind::CountLimit:
        return QStringLiteral("the count reached %1 before the end of the run")
            .arg(end.result ? end.result->count : 0);
    default:
        return end.message;
    }
}

RecordingPlan PlanOf(const RunOptions& options) {
    RecordingPlan plan;
    plan.durationMs = options.durationMs;
    plan.timeoutMs = options.timeoutMs;
    plan.maxErrors = options.maxErrors;
    plan.keepSamples = !options.samplesPath.isEmpty();
    if (plan.keepSamples)
        plan.expectedExchanges = static_cast<std::size_t>(
            std::ceil(options.test->expectedRate(options) * options.durationMs / 1000.0) + 16);
    return plan;
}

HeadlessContext::HeadlessContext(const RunOptions& options, HeadlessServices& services,
                                 Measurement& measurement, ReplyRule& rule, TerminalView& view,
                                 QEventLoop& loop, StopSignal& stopSignal,
                                 ExchangeRecorder& recorder)
    : options(options), services(services), measurement(measurement), rule(rule), view(view),
      recorder(recorder), m_loop(loop), m_stopSignal(stopSignal) {}

RunEnd HeadlessContext::waitForEnd(const std::function<void()>& interrupt) {
    // A test that runs on events is ended at once, with the figures so far.
    const QMetaObject::Connection onStop =
        QObject::connect(&m_stopSignal, &StopSignal::stopAsked, &m_loop, [this, &interrupt] {
            if (interrupt)
                interrupt();
            if (!view.end())
                view.runEnded(
                    RunEnd::failure(RunEnd::Kind::Interrupted, QStringLiteral("interrupted")));
        });
    if (!view.end())
        m_loop.exec();
    QObject::disconnect(onStop);
    return *view.end();
}

HeadlessRun::HeadlessRun(const RunOptions& options, const HeadlessServices& services,
                         RunProgress* progress, bool chatty)
    : m_options(options), m_services(services), m_chatty(chatty),
      m_recorder(services.clock, PlanOf(options), progress) {}

RunOutcome HeadlessRun::exec() {
    Measurement measurement(m_services.ticks, m_options.durationMs);
    CheckedRule rule(m_recorder);
    QEventLoop loop;
    TerminalView view(m_chatty, [&loop] { loop.quit(); });
    StopSignal stopSignal(m_recorder.stopFlag());
    HeadlessContext context(m_options, m_services, measurement, rule, view, loop, stopSignal,
                            m_recorder);
    RunOutcome outcome;
    outcome.started = QDateTime::currentDateTime();
    outcome.end = m_options.test->run(context);
    if (m_recorder.begun())
        m_recorder.finish();
    m_link = context.link;
    return outcome;
}
