// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeadlessRun.h"

#include "HeadlessTest.h"
#include "Reconnection.h"
#include "RunStop.h"
#include "TerminalView.h"
#include "measure/CheckedRule.h"
#include "measure/EventTicks.h"
#include "measure/Measurement.h"
#include "platform/WireTap.h"

#include <QEventLoop>
#include <QTimer>
#include <cmath>

// Drives one test from start to end and puts the way it ended into a name and into words.
// HeadlessRun::exec() builds the measuring objects on its stack around the recorder the object
// holds, runs the chosen test through a context, then the reconnection where asked for, and last
// finishes the recorder. PlanOf turns the options into the recorder's plan while the object is
// constructed. RunEndName looks at the result before the kind: an end without one is
// "not-started", even when its kind is Interrupted.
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
    case RunEnd::Kind::Silent:
        return "silent";
    case RunEnd::Kind::Interrupted:
        return "interrupted";
    default:
        return "failed";
    }
}

namespace {

// What ended the run, in words.
QString endWords(const RunOutcome& outcome, const RunOptions& options) {
    const RunEnd& end = outcome.end;
    // What happened in words, and the window's number for it where it has
    // one: the window itself shows only the number. A run of one target
    // names it, host and port, as the words alone do not say what was
    // tried; the parts of a run of many are named by their own reports.
    const QString of = options.targets.size() == 1
                           ? options.targets.front().name() + QStringLiteral(": ")
                           : QString();
    // A code of 0 adds nothing: for a target named "plc:502", code 7 gives "plc:502: connection
    // refused (7)", code 0 gives "plc:502: connection refused".
    const auto numbered = [&end, &of](const QString& words) {
        return of + (end.code ? QStringLiteral("%1 (%2)").arg(words).arg(end.code) : words);
    };
    switch (end.kind) {
    case RunEnd::Kind::Finished:
        return QString();
    case RunEnd::Kind::ErrorLimit:
        return QStringLiteral("%1 errors reached").arg(options.maxErrors);
    case RunEnd::Kind::Interrupted:
        return QStringLiteral("interrupted");
    case RunEnd::Kind::Silent:
        return QStringLiteral("%1 time-outs in a row").arg(options.reconnectAfterTimeouts);
    case RunEnd::Kind::CountLimit:
        return QString();
    case RunEnd::Kind::Refused:
        return numbered(QStringLiteral("connection refused"));
    case RunEnd::Kind::HostNotFound:
        return numbered(QStringLiteral("host not found"));
    case RunEnd::Kind::Reset:
        return numbered(QStringLiteral("connection reset by the module"));
    case RunEnd::Kind::NotAnswered:
        return numbered(end.reason.isEmpty() ? QStringLiteral("connection not answered")
                                             : end.reason);
    case RunEnd::Kind::ClosedByPeer:
        return of + QStringLiteral("connection closed by the module");
    case RunEnd::Kind::NotOpened: // its message names what was not opened
        return end.message;
    case RunEnd::Kind::Failed:
        return numbered(end.reason.isEmpty() ? end.message : end.reason);
    }
    // Reached only by a kind that has no case above; the switch has no default.
    return end.message;
}

} // namespace

QString EndText(const RunOutcome& outcome, const RunOptions& options) {
    const QString words = endWords(outcome, options);
    // What ended it: the reconnection, given up, rather than the run's time.
    if (const std::int32_t tries = outcome.end.givenUpAfterTries) {
        // A full stop at the end is dropped, as the sentence goes on: "No reply." after 3 tries
        // becomes "No reply, given up after 3 tries in a row...".
        QString said = words;
        if (said.endsWith(QLatin1Char('.')))
            said.chop(1);
        return QStringLiteral("%1, given up after %2 tries in a row to reach it again "
                              "(--reconnect-tries)")
            .arg(said)
            .arg(tries);
    }
    return words;
}

// With a rate of 1000 over 4 links, each link's send interval is 4 * 1e9 / 1000 = 4,000,000 ns, so
// that together they keep the rate; the cast drops any fraction.
RecordingPlan PlanOf(const RunOptions& options) {
    RecordingPlan plan;
    plan.durationMs = options.durationMs;
    plan.timeoutMs = options.timeoutMs;
    plan.maxErrors = options.maxErrors;
    // Widened before multiplying: 5000 ms is 5,000,000,000 ns, more than 32 bits hold.
    plan.intervalNs = static_cast<std::uint64_t>(options.intervalMs) * 1'000'000;
    // A test that reconnects by itself gets 0 here, whatever the options say; exec() leaves out
    // Reconnection for it by the same flag.
    plan.timeoutsInARow =
        options.test && options.test->reconnectsItself ? 0 : options.reconnectAfterTimeouts;
    plan.warmupExchanges = static_cast<std::uint64_t>(options.warmupExchanges);
    plan.warmupNs = static_cast<std::uint64_t>(options.warmupMs) * 1'000'000;
    plan.pollIntervalNs = static_cast<std::uint64_t>(options.pollIntervalMs) * 1'000'000;
    // The rate asked for, shared over the run's lines or connections.
    if (options.rate && options.test && options.test->links)
        plan.sendIntervalNs = static_cast<std::uint64_t>(
            static_cast<double>(options.test->links(options)) * 1e9 / *options.rate);
    return plan;
}

HeadlessRun::HeadlessRun(const RunOptions& options, const HeadlessServices& services, RunStop& stop,
                         RunProgress* progress, bool chatty, SampleQueue* samples,
                         IntervalSink* intervals, WireTaps* wire)
    : m_options(options), m_services(services), m_chatty(chatty),
      m_recorder(services.clock, PlanOf(options), progress, samples, intervals), m_stop(stop),
      m_wire(wire ? *wire : NoWireTaps::instance()) {
    m_stop.watch(m_recorder.stopFlag());
}

HeadlessRun::~HeadlessRun() {
    // Must come before the recorder goes, since the watched flag is inside it; a destructor's body
    // runs before the members are destroyed.
    m_stop.unwatch();
}

RunOutcome HeadlessRun::exec() {
    EventTicks ticks(m_recorder);
    Measurement measurement(ticks, m_options.durationMs, m_options.countLimit);
    CheckedRule rule(m_recorder);
    QEventLoop loop;
    // The callback holds a reference to the loop, so the loop is declared first and outlives the
    // view.
    TerminalView view(m_chatty, [&loop] { loop.quit(); });
    HeadlessContext context(m_options, m_services, measurement, rule, view, loop, m_stop,
                            m_recorder, m_devices, m_wire);
    RunOutcome outcome;
    outcome.started = QDateTime::currentDateTime();
    outcome.end = m_options.test->run(context);
    // The reconnection takes the first end and its own replaces it; sharing the context, it works
    // with the same recorder.
    if (m_options.reconnect && !m_options.test->reconnectsItself)
        outcome.end = Reconnection(context).run(outcome.end);
    // Done after any reconnection, and left out when the recorder never began, as when nothing was
    // reached.
    if (m_recorder.begun())
        m_recorder.finish();
    // The context dies on return, so its facts move to the object; they stay null when the test
    // set none.
    m_facts = std::move(context.facts);
    return outcome;
}
