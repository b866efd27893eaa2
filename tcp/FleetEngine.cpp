// SPDX-License-Identifier: GPL-3.0-or-later
#include "FleetEngine.h"

#include "SocketFailure.h"
#include "measure/ExchangeRecorder.h"
#include "measure/Measurement.h"
#include "measure/ReplyRule.h"
#include "measure/RunView.h"
#include "platform/SocketControl.h"
#include "platform/TcpTransport.h"
#include "settings/Constants.h"

#include <algorithm>

struct FleetEngine::Connection {
    Connection(std::unique_ptr<TcpTransport> transport, const ModbusRequest& request,
               std::int32_t inFlight, std::size_t target)
        : socket(std::move(transport)), exchange(request, inFlight), target(target) {}

    SocketControl socket;
    PipelinedExchange exchange;
    std::size_t target; // its entry in the figures
    enum class State { Connecting, Up, Lost } state = State::Connecting;
};

FleetEngine::FleetEngine(HostLookup& lookup, int connectTimeoutMs, Measurement& measurement,
                         ReplyRule& rule, ExchangeRecorder& recorder, RunView& view,
                         QObject* parent)
    : QObject(parent), m_lookup(lookup), m_connectTimeoutMs(connectTimeoutMs),
      m_measurement(measurement), m_rule(rule), m_recorder(recorder), m_view(view) {
    m_sweep.setTimerType(Qt::PreciseTimer);
    connect(&m_sweep, &QTimer::timeout, this, &FleetEngine::onSweep);
    m_grace.setSingleShot(true);
    m_grace.setInterval(ConnectGraceMs);
    connect(&m_grace, &QTimer::timeout, this, [this] {
        if (!m_running && !m_over)
            begin();
    });
}

FleetEngine::~FleetEngine() = default;

void FleetEngine::start(const FleetRun& run, std::vector<FleetTargetFigures>& figures) {
    m_measurement.clear();
    m_figures = &figures;
    figures.clear();
    figures.reserve(run.targets.size());
    for (const TcpTarget& target : run.targets)
        figures.push_back(FleetTargetFigures{target, {}, std::nullopt});
    m_timeoutNs = static_cast<std::uint64_t>(std::max(1, run.timeoutMs)) * 1'000'000;
    // Time-outs are looked for a few times within one; the run's end as
    // well, when nothing else comes.
    m_sweep.setInterval(std::clamp(run.timeoutMs / 4, 1, 50));
    m_view.showMessage(QStringLiteral("Connecting with %1 target(s), %2 connection(s)")
                           .arg(run.targets.size())
                           .arg(run.targets.size() * static_cast<std::size_t>(run.connections)));
    m_over = false;
    for (std::size_t t = 0; t < run.targets.size(); ++t)
        for (std::int32_t n = 0; n < run.connections; ++n) {
            auto c = std::make_unique<Connection>(
                std::make_unique<TcpTransport>(m_lookup, m_connectTimeoutMs), run.modbus,
                run.inFlight, t);
            Connection* raw = c.get();
            connect(&c->socket, &SocketControl::ConnectEvent, this,
                    [this, raw] { onConnected(*raw); });
            connect(&c->socket, &SocketControl::DataArrival, this, [this, raw] { onData(*raw); });
            connect(&c->socket, &SocketControl::CloseEvent, this, [this, raw] {
                onLost(*raw, RunEnd::failure(RunEnd::Kind::ClosedByPeer,
                                             QStringLiteral("Connection closed by the module")));
            });
            connect(&c->socket, &SocketControl::Error, this,
                    [this, raw](std::int16_t number, const QString& description) {
                        onLost(*raw, SocketFailure(number, description));
                    });
            c->socket.setRemoteHost(run.targets[t].host);
            c->socket.setRemotePort(run.targets[t].port);
            m_connections.push_back(std::move(c));
        }
    m_pending = static_cast<int>(m_connections.size());
    m_up = 0;
    for (auto& c : m_connections)
        if (const std::int16_t refused = c->socket.Connect())
            onLost(*c, SocketFailure(refused, QString()));
}

void FleetEngine::onConnected(Connection& c) {
    c.socket.GetData();
    if (c.state != Connection::State::Connecting || m_over)
        return;
    c.state = Connection::State::Up;
    ++m_up;
    --m_pending;
    if (m_running)
        send(c, m_recorder.nowNs()); // a late one joins the run under way
    else if (m_pending == 0)
        begin();
    else if (!m_grace.isActive())
        m_grace.start(); // the others have so long to join before the run begins
}

void FleetEngine::begin() {
    m_grace.stop();
    if (m_up == 0) {
        // Nothing stood: the run cannot begin.
        end(m_lastLoss.value_or(
            RunEnd::failure(RunEnd::Kind::Failed, QStringLiteral("no target"))));
        return;
    }
    m_view.showMessage(PleaseWaitText);
    m_recorder.begin();
    m_measurement.BeginMeasure();
    m_running = true;
    m_sweep.start();
    const std::uint64_t now = m_recorder.nowNs();
    for (auto& c : m_connections)
        if (c->state == Connection::State::Up)
            send(*c, now);
}

void FleetEngine::send(Connection& c, std::uint64_t now) {
    // While earlier requests still wait to leave, new ones would only pile
    // up behind them (a peer that reads nothing): the free slots wait, and
    // each request is timed from when it can go out at once.
    if (c.socket.BytesToSend() > 0)
        return;
    const QByteArrayView requests = c.exchange.refill(now);
    if (!requests.isEmpty())
        c.socket.SendData(requests);
}

void FleetEngine::record(Connection& c, const PipelinedOutcome& outcome, std::uint64_t now) {
    ExchangeTally& tally = (*m_figures)[c.target].tally;
    switch (outcome.kind) {
    case PipelinedOutcome::Kind::Reply:
        m_recorder.replyAt(now, outcome.sentNs, outcome.fault, outcome.exceptionCode);
        tally.reply(now - outcome.sentNs, outcome.fault, outcome.exceptionCode);
        if (const auto over = m_measurement.completeExchange())
            end(*over);
        break;
    case PipelinedOutcome::Kind::Late:
        m_recorder.lateReply();
        tally.lateReply();
        break;
    case PipelinedOutcome::Kind::Stray:
        m_recorder.strayReply();
        tally.strayReply();
        break;
    case PipelinedOutcome::Kind::TimedOut:
        m_recorder.timedOutAt(now, outcome.sentNs);
        tally.timedOut();
        if (const auto over = m_measurement.requestUnanswered())
            end(*over);
        break;
    }
}

void FleetEngine::onData(Connection& c) {
    const QByteArrayView bytes = c.socket.GetData();
    if (!m_running || c.state != Connection::State::Up)
        return;
    // One clock read for all that this read brought.
    const std::uint64_t now = m_recorder.nowNs();
    c.exchange.received(bytes, [&](const PipelinedOutcome& outcome) {
        if (!m_over)
            record(c, outcome, now);
    });
    if (m_over || endIfDue())
        return;
    send(c, now);
}

void FleetEngine::onSweep() {
    if (!m_running)
        return;
    const std::uint64_t now = m_recorder.nowNs();
    m_recorder.passTime();
    for (auto& c : m_connections) {
        if (c->state != Connection::State::Up)
            continue;
        c->exchange.expire(now, m_timeoutNs, [&](const PipelinedOutcome& outcome) {
            if (!m_over)
                record(*c, outcome, now);
        });
        if (m_over)
            return;
        // Slots freed by time-outs, or left free while the queue drained.
        send(*c, now);
    }
    if (m_over || endIfDue())
        return;
    if (m_measurement.runIsOver(m_measurement.readTicks()))
        end(RunEnd::report(RunEnd::Kind::Finished, m_measurement.reportNow()));
}

bool FleetEngine::endIfDue() {
    const std::optional<RunEnd::Kind> early = m_rule.endsEarly();
    if (!early)
        return false;
    end(m_measurement.endNow(*early));
    return true;
}

void FleetEngine::onLost(Connection& c, const RunEnd& why) {
    if (c.state == Connection::State::Lost || m_over)
        return;
    const bool wasUp = c.state == Connection::State::Up;
    c.state = Connection::State::Lost;
    c.socket.Close();
    m_lastLoss = why;
    FleetTargetFigures& target = (*m_figures)[c.target];
    const bool anyLeft =
        std::any_of(m_connections.begin(), m_connections.end(), [&](const auto& o) {
            return o->target == c.target && o->state != Connection::State::Lost;
        });
    if (!anyLeft)
        target.lost = why;
    if (wasUp) {
        // What it had out is neither answered nor timed out: lost.
        if (m_running) {
            const auto lost = static_cast<std::uint64_t>(c.exchange.outstanding());
            m_recorder.requestsLost(lost);
            target.tally.requestsLost(lost);
        }
        --m_up;
    } else {
        --m_pending;
        if (!m_running && m_pending == 0) {
            begin();
            return;
        }
    }
    if (m_running && m_up == 0 && m_pending == 0) {
        RunEnd failure = why;
        failure.result = m_measurement.soFar();
        end(failure);
    }
}

void FleetEngine::interrupt() {
    if (m_over)
        return;
    if (m_running)
        end(m_measurement.endNow(RunEnd::Kind::Interrupted));
    else
        end(RunEnd::failure(RunEnd::Kind::Interrupted, QStringLiteral("interrupted")));
}

void FleetEngine::end(const RunEnd& end) {
    if (m_over)
        return;
    m_over = true;
    m_running = false;
    m_sweep.stop();
    m_grace.stop();
    // A target still connecting at the end never took part: it failed.
    for (FleetTargetFigures& target : *m_figures) {
        const std::size_t t = static_cast<std::size_t>(&target - m_figures->data());
        const auto ofIt = [&](const auto& c) { return c->target == t; };
        const bool connecting =
            std::any_of(m_connections.begin(), m_connections.end(), [&](const auto& c) {
                return ofIt(c) && c->state == Connection::State::Connecting;
            });
        const bool up = std::any_of(m_connections.begin(), m_connections.end(), [&](const auto& c) {
            return ofIt(c) && c->state == Connection::State::Up;
        });
        if (connecting && !up && !target.lost)
            target.lost =
                RunEnd::failure(RunEnd::Kind::NotAnswered,
                                QStringLiteral("connection not answered before the run's end"));
    }
    for (auto& c : m_connections)
        c->socket.Close();
    m_view.runEnded(end);
}
