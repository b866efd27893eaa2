// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/PartsRun.h"
#include "platform/Readiness.h"
#include "platform/WireTap.h"
#include "settings/TestSettings.h"

#include <QObject>
#include <cstddef>
#include <memory>
#include <vector>

class HostLookup;
class Measurement;
class ReplyRule;
class RunView;

// Modbus/TCP targets measured at once, on one thread and one event loop: a
// run of parts in which each target is a device with its connections, each
// connection a link with its requests in flight (PipelinedExchange), to
// each of the target's units in turn, a part each. The warm-up's exchanges
// are left out of every figure.
class FleetEngine final : public QObject {
    Q_OBJECT
public:
    // `tap` is told what every connection sends and receives.
    FleetEngine(HostLookup& lookup, int connectTimeoutMs, Measurement& measurement, ReplyRule& rule,
                RunView& view, WireTap& tap, QObject* parent = nullptr);
    ~FleetEngine() override;

    // Starts connecting; `devices` gets one entry per target, in order, its
    // parts the target's units, and must stay where it is until the run's
    // end.
    void start(const FleetRun& run, std::vector<RunDevice>& devices);
    // Ends the run with its figures so far, or the attempts with none.
    void interrupt() { m_run.interrupt(); }

    // The parts of a run of these targets.
    static std::size_t PartsOf(const FleetRun& run);

private:
    struct Connection;
    HostLookup& m_lookup;
    WireTap& m_tap;
    int m_connectTimeoutMs;
    RunView& m_view;
    // The targets' connections are waited for together; it outlasts them.
    Readiness m_readiness;
    std::vector<std::unique_ptr<Connection>> m_connections;
    PartsRun m_run;
};
