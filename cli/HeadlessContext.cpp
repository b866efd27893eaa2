// SPDX-License-Identifier: GPL-3.0-or-later
#include "HeadlessContext.h"

#include "RunStop.h"
#include "TerminalView.h"

#include <QEventLoop>
#include <QTimer>

// Blocks a test's entry on the run's one event loop, for a set time or until the view holds the
// run's end. Each wait listens for the stop only while it lasts. What is passed in is kept by
// reference and must outlive the context.
HeadlessContext::HeadlessContext(const RunOptions& options, HeadlessServices& services,
                                 Measurement& measurement, ReplyRule& rule, TerminalView& view,
                                 QEventLoop& loop, RunStop& stop, ExchangeRecorder& recorder,
                                 std::vector<RunDevice>& devices, WireTaps& wire)
    : options(options), services(services), measurement(measurement), rule(rule), view(view),
      recorder(recorder), devices(devices), wire(wire), m_loop(loop), m_stop(stop) {}

bool HeadlessContext::pause(int ms) {
    if (recorder.stopRequested())
        return false;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    const QMetaObject::Connection onStop =
        QObject::connect(&m_stop, &RunStop::stopAsked, &m_loop, &QEventLoop::quit);
    timer.start(ms);
    m_loop.exec();
    // The timer's connection goes with the timer; the stop's would stay and quit a later wait.
    QObject::disconnect(onStop);
    // Time-out and stop both just quit the loop, so the flag tells them apart.
    return !recorder.stopRequested();
}

RunEnd HeadlessContext::waitForEnd(const std::function<void()>& interrupt) {
    // A test that runs on events is ended at once, with the figures so far.
    const QMetaObject::Connection onStop =
        QObject::connect(&m_stop, &RunStop::stopAsked, &m_loop, [this, &interrupt] {
            if (interrupt)
                interrupt();
            // An empty interrupt, or one that left no end, still needs an end here, as the return
            // dereferences it.
            if (!view.end())
                view.runEnded(
                    RunEnd::failure(RunEnd::Kind::Interrupted, QStringLiteral("interrupted")));
        });
    // A quit before exec() is not remembered: with the end already there, the loop could wait for
    // good.
    if (!view.end())
        m_loop.exec();
    QObject::disconnect(onStop);
    return *view.end();
}
