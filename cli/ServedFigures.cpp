// SPDX-License-Identifier: GPL-3.0-or-later
#include "ServedFigures.h"

#include "HeadlessRun.h"
#include "HeadlessTest.h"

#include <cstdio>

ServedFigures::ServedFigures(const RunOptions& options, ProbeRuns::ServicesMaker makeServices)
    : m_where(*options.serve), m_probes(std::move(makeServices)),
      m_text(QLatin1String(options.test->name), options.test->where(options),
             MetricsText::Form::PartsOnly) {
    m_server.setProber(
        [this](const QString& target, const QString& duration, const QString& timeout) {
            return m_probes.probe(target, duration, timeout);
        });
    configure(options);
    // Until the first interval: the figures of a run that has not begun.
    m_server.publish(m_text.text(nullptr).toUtf8());
}

QString ServedFigures::ServingText(const QHostAddress& address, quint16 port) {
    QString text = QStringLiteral("brindle: serving http://%1/metrics\n")
                       .arg(MetricsServer::EndpointText(address, port));
    // Said, since a number as short as "0" means it.
    const bool any4 = address == QHostAddress(QHostAddress::AnyIPv4);
    if (any4 || address == QHostAddress(QHostAddress::AnyIPv6))
        text += QStringLiteral("brindle: %1 is every %2 interface of this host: anyone who can "
                               "reach its port %3 reads the figures and can ask for probes "
                               "(--listen %4:%3 serves this host alone)\n")
                    .arg(address.toString(), any4 ? QStringLiteral("IPv4") : QStringLiteral("IPv6"))
                    .arg(port)
                    .arg(any4 ? QStringLiteral("127.0.0.1") : QStringLiteral("[::1]"));
    return text;
}

bool ServedFigures::listen(QString& failure) {
    if (!m_server.listen(m_where.address, m_where.port, failure))
        return false;
    std::fputs(qPrintable(ServingText(m_where.address, m_server.port())), stderr);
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
}

void ServedFigures::runStarted(const RunOptions& options, const HeadlessRun& run) {
    if (options.test->parts)
        m_text.setParts([&options, &run] { return options.test->parts(options, run); });
    // A run after a reload is served from its first interval on: until
    // then the last text stays, rather than targets that have not yet
    // connected, shown down.
    if (!m_intervalServed)
        m_server.publish(m_text.text(&run.recorder()).toUtf8());
}

void ServedFigures::intervalEnded(const IntervalFigures& figures, const ExchangeRecorder& run) {
    m_text.intervalEnded(figures);
    m_server.publish(m_text.text(&run).toUtf8());
    m_intervalServed = true;
}

void ServedFigures::runEnded(const ExchangeRecorder& run) {
    // Its last interval's text stays served: the run's end closes its
    // connections, which would show every target down.
    if (!m_intervalServed)
        m_server.publish(m_text.text(&run).toUtf8());
    m_text.carryOver(run);
}
