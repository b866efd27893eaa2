// SPDX-License-Identifier: GPL-3.0-or-later
#include "FleetEngine.h"

#include "SocketFailure.h"
#include "measure/ExchangeRecorder.h"
#include "measure/ExchangeStep.h"
#include "measure/Measurement.h"
#include "measure/ReplyRule.h"
#include "measure/RunView.h"
#include "platform/SocketControl.h"
#include "platform/TcpTransport.h"
#include "settings/Constants.h"

#include <algorithm>

struct FleetEngine::Connection {
    Connection(std::unique_ptr<TcpTransport> transport, const ModbusRequest& request,
               std::int32_t inFlight, const FleetTargetFigures& figures, std::size_t target)
        : socket(std::move(transport)),
          exchange(request, inFlight, figures.units, figures.firstPart), target(target) {
        retry.setSingleShot(true);
        retry.setTimerType(Qt::PreciseTimer); // a coarse one may come 5% early
    }

    SocketControl socket;
    PipelinedExchange exchange;
    std::size_t target; // its entry in the figures
    enum class State { Connecting, Up, Lost } state = State::Connecting;
    bool firstAttempt = true; // the attempt before the run began
    QTimer retry;             // makes it again after a loss
    int backoffMs = FirstBackoffMs;
    std::int32_t timeoutsInARow = 0;
    bool silent = false; // so many time-outs in a row: taken as lost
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
    std::size_t parts = 0;
    for (std::size_t t = 0; t < run.targets.size(); ++t) {
        figures.push_back(FleetTargetFigures{run.targets[t], parts, run.unitsOf(t), std::nullopt});
        parts += figures.back().units.size();
    }
    m_recorder.setParts(parts);
    m_reconnect = run.reconnect;
    m_timeoutsInARow = run.timeoutsInARow;
    m_timeoutNs = static_cast<std::uint64_t>(std::max(0, run.timeoutMs)) * 1'000'000;
    m_sweep.setSingleShot(true);
    m_oneConnection = run.targets.size() == 1 && run.connections == 1;
    m_view.showMessage(
        m_oneConnection ? QStringLiteral("Connecting with ") + run.targets.front().host
                        : QStringLiteral("Connecting with %1 target(s), %2 connection(s)")
                              .arg(run.targets.size())
                              .arg(run.targets.size() * static_cast<std::size_t>(run.connections)));
    m_over = false;
    for (std::size_t t = 0; t < run.targets.size(); ++t)
        for (std::int32_t n = 0; n < run.connections; ++n) {
            auto c = std::make_unique<Connection>(
                std::make_unique<TcpTransport>(m_lookup, m_connectTimeoutMs), run.modbus,
                run.inFlight, figures[t], t);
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
            connect(&c->retry, &QTimer::timeout, this, [this, raw] {
                if (m_over)
                    return;
                raw->state = Connection::State::Connecting;
                raw->exchange.reset();
                if (const std::int16_t refused = raw->socket.Connect())
                    onLost(*raw, SocketFailure(refused, QString()));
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

bool FleetEngine::targetGone(std::size_t target) const {
    return std::none_of(m_connections.begin(), m_connections.end(), [&](const auto& c) {
        return c->target == target &&
               (c->state == Connection::State::Up ||
                (c->state == Connection::State::Connecting && c->firstAttempt));
    });
}

bool FleetEngine::targetCountedLost(std::size_t target) const {
    const FleetTargetFigures& figures = (*m_figures)[target];
    return m_reconnect ? m_recorder.deviceDown(figures.firstPart) : figures.lost.has_value();
}

bool FleetEngine::targetUp(std::size_t target) const {
    return std::any_of(m_connections.begin(), m_connections.end(), [&](const auto& c) {
        return c->target == target && c->state == Connection::State::Up;
    });
}

void FleetEngine::targetLost(std::size_t target) {
    FleetTargetFigures& figures = (*m_figures)[target];
    if (!m_reconnect) {
        if (m_lastLoss)
            figures.lost = m_lastLoss;
        return;
    }
    m_recorder.deviceLost(target, figures.firstPart, figures.units.size());
    // With every target lost the run measures nothing: the time down is
    // left out of its ticks until one is back.
    if (m_up == 0 && !m_measurement.suspended()) {
        m_recorder.suspend();
        m_measurement.suspend();
    }
}

void FleetEngine::onConnected(Connection& c) {
    c.socket.GetData();
    if (c.state != Connection::State::Connecting || m_over)
        return;
    c.state = Connection::State::Up;
    c.backoffMs = FirstBackoffMs;
    c.timeoutsInARow = 0;
    ++m_up;
    const bool first = c.firstAttempt;
    if (first) {
        c.firstAttempt = false;
        --m_pending;
    }
    if (m_running) {
        const FleetTargetFigures& figures = (*m_figures)[c.target];
        // A target that was lost is back: its outage ends, and the run's
        // time goes on if it had stopped.
        if (m_reconnect && m_recorder.deviceDown(figures.firstPart))
            m_recorder.deviceBack(figures.firstPart, figures.units.size());
        if (m_measurement.suspended()) {
            m_rule.begin();
            m_measurement.BeginMeasure();
        }
        send(c, m_rule.nowNs()); // it joins the run under way
    } else if (m_pending == 0) {
        begin();
    } else if (first && !m_grace.isActive()) {
        m_grace.start(); // the others have so long to join before the run begins
    }
}

void FleetEngine::begin() {
    m_grace.stop();
    // Nothing stood: the run cannot begin, unless it is to wait for its
    // targets to come (a host that is not known never comes).
    if (m_up == 0 &&
        (!m_reconnect || (m_lastLoss && m_lastLoss->kind == RunEnd::Kind::HostNotFound))) {
        end(m_lastLoss.value_or(
            RunEnd::failure(RunEnd::Kind::Failed, QStringLiteral("no target"))));
        return;
    }
    if (m_oneConnection && m_up > 0)
        m_view.showMessage(QStringLiteral("Connected!"));
    m_view.showMessage(PleaseWaitText);
    m_rule.begin();
    m_measurement.BeginMeasure();
    m_running = true;
    m_sweep.start(nextSweepMs(m_rule.nowNs()));
    // A target whose every first attempt failed is down from the start.
    for (std::size_t t = 0; t < m_figures->size(); ++t)
        if (targetGone(t))
            targetLost(t);
    const std::uint64_t now = m_rule.nowNs();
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
    std::optional<RunEnd> over;
    switch (outcome.kind) {
    case PipelinedOutcome::Kind::Reply:
        c.timeoutsInARow = 0;
        over = AfterReply(m_measurement, m_rule,
                          m_rule.replyTakenAt(now, outcome.sentNs, outcome.fault,
                                              outcome.exceptionCode, outcome.part));
        break;
    case PipelinedOutcome::Kind::Late:
        m_rule.otherReplyTaken(ReplyReading::Kind::Late, outcome.part);
        break;
    case PipelinedOutcome::Kind::Stray:
        m_rule.otherReplyTaken(ReplyReading::Kind::Stray, outcome.part);
        break;
    case PipelinedOutcome::Kind::TimedOut:
        m_rule.timedOutAt(now, outcome.sentNs, outcome.part);
        if (m_reconnect && m_timeoutsInARow > 0 && ++c.timeoutsInARow >= m_timeoutsInARow)
            c.silent = true;
        over = AfterTimeout(m_measurement, m_rule);
        break;
    }
    if (over)
        end(*over);
}

void FleetEngine::onData(Connection& c) {
    const QByteArrayView bytes = c.socket.GetData();
    if (!m_running || c.state != Connection::State::Up)
        return;
    // One clock read for all that this read brought.
    const std::uint64_t now = m_rule.nowNs();
    c.exchange.received(bytes, [&](const PipelinedOutcome& outcome) {
        if (!m_over)
            record(c, outcome, now);
    });
    if (!m_over)
        send(c, now);
}

void FleetEngine::onSweep() {
    if (!m_running)
        return;
    const std::uint64_t now = m_rule.nowNs();
    m_recorder.passTime();
    for (auto& c : m_connections) {
        if (c->state != Connection::State::Up)
            continue;
        if (m_timeoutNs > 0)
            c->exchange.expire(now, m_timeoutNs, [&](const PipelinedOutcome& outcome) {
                if (!m_over)
                    record(*c, outcome, now);
            });
        if (m_over)
            return;
        if (c->silent) {
            c->silent = false;
            onLost(*c,
                   RunEnd::failure(RunEnd::Kind::Silent,
                                   QStringLiteral("%1 time-outs in a row").arg(m_timeoutsInARow)));
            if (m_over)
                return;
            continue;
        }
        // Slots freed by time-outs, or left free while the queue drained.
        send(*c, now);
    }
    if (m_over)
        return;
    // The end rule, a stop asked, when nothing else came. Once the time
    // is over, the exchange that completes next still counts, as a run of
    // one request at a time has it: a request out is waited for, up to
    // its time-out (with none, the run ends at its time).
    if (const auto early = m_rule.endsEarly())
        end(m_measurement.endNow(*early));
    else if (m_measurement.runIsOver(m_measurement.readTicks()) &&
             (m_timeoutNs == 0 || nothingOut()))
        end(RunEnd::report(RunEnd::Kind::Finished, m_measurement.reportNow()));
    else
        m_sweep.start(nextSweepMs(m_rule.nowNs()));
}

bool FleetEngine::nothingOut() const {
    return std::none_of(m_connections.begin(), m_connections.end(), [](const auto& c) {
        return c->state == Connection::State::Up && c->exchange.outstanding() > 0;
    });
}

int FleetEngine::nextSweepMs(std::uint64_t now) const {
    // At the first request's time-out, or sooner: a request sent later
    // times out later, and one answered meanwhile only makes the sweep
    // early. The end of the run is looked for at least so often.
    const int LongestMs = static_cast<int>(
        std::clamp<std::int64_t>(m_measurement.msLeft(m_measurement.readTicks()), 1, 50));
    if (m_timeoutNs == 0)
        return LongestMs;
    std::uint64_t oldest = now;
    for (const auto& c : m_connections)
        if (c->state == Connection::State::Up)
            oldest = std::min(oldest, c->exchange.oldestSentNs());
    const std::uint64_t due = oldest + m_timeoutNs;
    if (due <= now)
        return 0;
    return static_cast<int>(
        std::min<std::uint64_t>((due - now + 999'999) / 1'000'000, std::uint64_t(LongestMs)));
}

void FleetEngine::retryLater(Connection& c) {
    c.retry.start(c.backoffMs);
    c.backoffMs = std::min(2 * c.backoffMs, LongestBackoffMs);
}

void FleetEngine::onLost(Connection& c, const RunEnd& why) {
    if (c.state == Connection::State::Lost || m_over)
        return;
    const bool wasUp = c.state == Connection::State::Up;
    const bool settled = !wasUp && c.firstAttempt; // its first attempt failed now
    c.state = Connection::State::Lost;
    c.socket.Close();
    m_lastLoss = why;
    const FleetTargetFigures& figures = (*m_figures)[c.target];
    if (wasUp) {
        --m_up;
        // What it had out is neither answered nor timed out: lost.
        if (m_running)
            c.exchange.lose([this](std::size_t part) { m_rule.requestsLost(1, part); });
    } else if (settled) {
        c.firstAttempt = false;
        --m_pending;
    } else if (m_running) {
        m_recorder.deviceTryFailed(figures.firstPart, figures.units.size());
    }
    if (m_reconnect)
        retryLater(c);
    if (!m_running) {
        if (targetGone(c.target) && !m_reconnect)
            (*m_figures)[c.target].lost = why;
        if (settled && m_pending == 0)
            begin();
        return;
    }
    if (targetGone(c.target) && !targetCountedLost(c.target))
        targetLost(c.target);
    if (!m_reconnect && m_up == 0 && m_pending == 0) {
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
    for (auto& c : m_connections)
        c->retry.stop();
    for (std::size_t t = 0; t < m_figures->size(); ++t) {
        FleetTargetFigures& target = (*m_figures)[t];
        // A target lost and never back: its outage lasts to the end.
        // A target lost and tried in vain to the end never came back; its
        // outage ends with the run.
        if (m_reconnect && m_recorder.begun() && m_recorder.deviceDown(target.firstPart)) {
            const OutageLog& outage = m_recorder.deviceOutage(target.firstPart);
            if (outage.tries() > 0)
                target.lost =
                    RunEnd::failure(RunEnd::Kind::Failed,
                                    QStringLiteral("lost at %1 s and never came back")
                                        .arg(static_cast<double>(outage.since()) / 1e9, 0, 'f', 3));
            continue;
        }
        // A target still connecting at the end never took part: it failed.
        const auto ofIt = [&](const auto& c) { return c->target == t; };
        const bool connecting =
            std::any_of(m_connections.begin(), m_connections.end(), [&](const auto& c) {
                return ofIt(c) && c->state == Connection::State::Connecting;
            });
        if (connecting && !targetUp(t) && !target.lost)
            target.lost =
                RunEnd::failure(RunEnd::Kind::NotAnswered,
                                QStringLiteral("connection not answered before the run's end"));
    }
    for (auto& c : m_connections)
        c->socket.Close();
    m_view.runEnded(end);
}
