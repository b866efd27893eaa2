// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServedFigures.h"

#include "HeadlessRun.h"
#include "HeadlessTest.h"

#include <cstdio>

// Turns what happens to a run into the text the HTTP server publishes: each start, interval and
// end renders the metrics anew from the run's recorder and hands the server the bytes. The
// server's probe requests take another path, through the lambda to m_probes. The constructor ends
// with configure(), so a first text is published before listen() opens the port.
ServedFigures::ServedFigures(const RunOptions& options, ProbeRuns::ServicesMaker makeServices)
    : m_where(*options.serve), m_probes(std::move(makeServices)),
      m_text(QLatin1String(options.test->name), options.test->where(options),
             MetricsText::Form::PartsOnly) {
    m_server.setProber(
        [this](const QString& target, const QString& duration, const QString& timeout) {
            return m_probes.probe(target, duration, timeout);
        });
    configure(options);
}

bool ServedFigures::listen(QString& failure) {
    if (!m_server.listen(m_where.address, m_where.port, failure))
        return false;
    std::fprintf(stderr, "brindle: serving http://%s/metrics\n",
                 qPrintable(MetricsServer::EndpointText(m_where.address, m_server.port())));
    std::fflush(stderr);
    return true;
}

void ServedFigures::configure(const RunOptions& options) {
    QStringList targets;
    for (const TcpTarget& target : options.targets)
        targets << target.name();
    m_server.setTargets(targets);
    m_probes.configure(options);
    m_text.setTarget(options.test->where(options));
    m_text.setPercentiles(options.percentiles);
    // No run is going yet, so the text is made without a recorder.
    m_server.publish(m_text.text(nullptr).toUtf8());
}

void ServedFigures::runStarted(const RunOptions& options, const HeadlessRun& run) {
    // The lambda keeps references: `options` and `run` must live for as long as m_text may call
    // it.
    if (options.test->parts)
        m_text.setParts([&options, &run] { return options.test->parts(options, run); });
    m_server.publish(m_text.text(&run.recorder()).toUtf8());
}

void ServedFigures::intervalEnded(const IntervalFigures& figures, const ExchangeRecorder& run) {
    m_text.intervalEnded(figures);
    m_server.publish(m_text.text(&run).toUtf8());
}

void ServedFigures::runEnded(const ExchangeRecorder& run) {
    m_server.publish(m_text.text(&run).toUtf8());
    // Only after the run's last text, which is still made from its recorder, is published.
    m_text.carryOver(run);
}
