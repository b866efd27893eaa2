// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PipelinedExchange.h"
#include "measure/RunEnd.h"
#include "settings/TestSettings.h"

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

class ExchangeRecorder;
class HostLookup;
class Measurement;
class ReplyRule;
class RunView;
class SocketControl;

// How one target of a fleet run went: its parts (one a unit behind it) in
// the recorder's parts from `firstPart`, and why it was lost if it was
// (every connection to it refused, reset or closed, and not made again).
struct FleetTargetFigures {
    TcpTarget target;
    std::size_t firstPart = 0;
    std::vector<std::uint8_t> units;
    std::optional<RunEnd> lost; // a failure, with its kind, message and number
};

// Many Modbus/TCP connections measured at once, on one thread and one event
// loop: each target gets its connections, each connection its requests in
// flight (PipelinedExchange), to each of the target's units in turn. All
// connect first; the run begins once every attempt has stood or failed, and
// goes on while any connection stands, or, when it reconnects, to its end.
// Each reply counts one exchange of the run and of its part; the
// measurement's end rule ends the run. A connection lost takes its requests
// with it, and the others go on; one that reconnects is made again, first
// after 0.1 s, then after twice as long each time up to 5 s, its target's
// parts down meanwhile. The warm-up's exchanges are left out of every figure.
class FleetEngine final : public QObject {
    Q_OBJECT
public:
    static constexpr int FirstBackoffMs = 100;
    static constexpr int LongestBackoffMs = 5000;

    // `rule` says when the run must end before its time (a stop asked,
    // the error limit); each exchange is recorded with `recorder`.
    FleetEngine(HostLookup& lookup, int connectTimeoutMs, Measurement& measurement, ReplyRule& rule,
                ExchangeRecorder& recorder, RunView& view, QObject* parent = nullptr);
    ~FleetEngine() override;

    // Starts connecting; `figures` gets one entry per target, in order, and
    // must stay where it is until the run's end. The recorder is given the
    // run's parts.
    void start(const FleetRun& run, std::vector<FleetTargetFigures>& figures);
    // Ends the run with its figures so far, or the attempts with none.
    void interrupt();

private:
    struct Connection;
    void onConnected(Connection& c);
    void onData(Connection& c);
    void onLost(Connection& c, const RunEnd& why);
    void onSweep();
    // How long until the sweep must look for time-outs again.
    int nextSweepMs(std::uint64_t now) const;
    // No request is out on any connection.
    bool nothingOut() const;
    void begin();
    // What each outcome of a connection's requests counts for.
    void record(Connection& c, const PipelinedOutcome& outcome, std::uint64_t now);
    void send(Connection& c, std::uint64_t now);
    void end(const RunEnd& end);
    // A connection to make again after its back-off.
    void retryLater(Connection& c);
    bool targetUp(std::size_t target) const;
    // No connection to it stands, and none is on its first attempt still:
    // it is lost (retries aside).
    bool targetGone(std::size_t target) const;
    // Its loss is counted already: its outage is under way, or (without
    // reconnecting) it failed.
    bool targetCountedLost(std::size_t target) const;
    void targetLost(std::size_t target);

    HostLookup& m_lookup;
    int m_connectTimeoutMs;
    Measurement& m_measurement;
    ReplyRule& m_rule;
    ExchangeRecorder& m_recorder;
    RunView& m_view;
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<FleetTargetFigures>* m_figures = nullptr;
    QTimer m_sweep;
    // From the first connection up, how long the others have to join before
    // the run begins without them; they join it when they come.
    static constexpr int ConnectGraceMs = 500;
    QTimer m_grace;
    std::uint64_t m_timeoutNs = 0; // 0: no request is given up
    bool m_reconnect = false;
    bool m_oneConnection = false; // told as the window's socket test tells it
    std::int32_t m_timeoutsInARow = 0;
    int m_pending = 0; // attempts not yet stood or failed
    int m_up = 0;      // connections standing
    bool m_running = false;
    bool m_over = false;
    std::optional<RunEnd> m_lastLoss;
};
