// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MetricsServer.h"
#include "MetricsText.h"
#include "ProbeRuns.h"
#include "RunOptions.h"

class ExchangeRecorder;
class HeadlessRun;
struct IntervalFigures;

// What `brindle serve` serves for as long as it goes, whichever of its
// configurations is measured: the HTTP server, probes of the configured
// targets, and the metrics, whose counters go on from one configuration
// to the next for the targets that stay.
class ServedFigures {
public:
    ServedFigures(const RunOptions& options, ProbeRuns::ServicesMaker makeServices);

    // Listens where the options say and tells where on standard error
    // (ServingText); false with why.
    bool listen(QString& failure);
    // Where it serves, in lines for standard error: and, on every interface,
    // that the whole network can reach it.
    static QString ServingText(const QHostAddress& address, quint16 port);
    // From now on these are the targets measured and probed; /metrics
    // serves the last text until the next run's first interval.
    void configure(const RunOptions& options);

    // A run of the configuration began, ended an interval, or is over.
    void runStarted(const RunOptions& options, const HeadlessRun& run);
    void intervalEnded(const IntervalFigures& figures, const ExchangeRecorder& run);
    void runEnded(const ExchangeRecorder& run);

private:
    RunOptions::Served m_where;
    // Ended last: the probes once nothing can ask for one.
    ProbeRuns m_probes;
    MetricsServer m_server;
    MetricsText m_text;
    bool m_intervalServed = false; // an interval's text has been served
};
