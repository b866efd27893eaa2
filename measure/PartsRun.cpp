// SPDX-License-Identifier: GPL-3.0-or-later
#include "PartsRun.h"

#include "ExchangeStep.h"
#include "Measurement.h"
#include "Pacing.h"
#include "ReplyRule.h"
#include "RunView.h"
#include "platform/KernelTimer.h"

#include <algorithm>

struct PartsRun::Link {
    Link(const PartsLink& of, std::size_t index)
        : link(*of.link), requests(*of.requests), device(of.device), index(index) {
        retry.setSingleShot(true);
        retry.setTimerType(Qt::PreciseTimer); // a coarse one may come 5% early
    }

    RunLink& link;
    LinkRequests& requests;
    std::size_t device; // its entry in the devices
    std::size_t index;  // its own among the links
    enum class State { Opening, Up, Lost } state = State::Opening;
    bool firstAttempt = true; // the attempt before the run began
    QTimer retry;             // makes it again after a loss
    int backoffMs = FirstBackoffMs;
    std::int32_t failedTries = 0; // in a row, the first attempt's included
    bool givenUp = false;         // so many tries failed: it is not made again
    std::int32_t timeoutsInARow = 0;
    bool silent = false; // so many time-outs in a row: taken as lost
    // A paced run's polls, or an open loop's schedule, and the timer that
    // wakes the link when its next request's time comes.
    KernelTimer pace;
    PollPace polls;
    SendSchedule schedule;
};

PartsRun::PartsRun(Measurement& measurement, ReplyRule& rule, RunView& view, QObject* parent)
    : QObject(parent), m_measurement(measurement), m_rule(rule), m_view(view) {
    m_sweep.setTimerType(Qt::PreciseTimer);
    m_sweep.setSingleShot(true);
    connect(&m_sweep, &QTimer::timeout, this, &PartsRun::onSweep);
    m_grace.setSingleShot(true);
    m_grace.setInterval(OpenGraceMs);
    connect(&m_grace, &QTimer::timeout, this, [this] {
        if (!m_running && !m_over)
            begin();
    });
}

PartsRun::~PartsRun() = default;

void PartsRun::start(const PartsPlan& plan, std::vector<RunDevice>& devices,
                     const std::vector<PartsLink>& links) {
    m_measurement.clear();
    m_plan = plan;
    m_devices = &devices;
    m_links.clear();
    for (std::size_t i = 0; i < links.size(); ++i) {
        auto l = std::make_unique<Link>(links[i], i);
        Link* raw = l.get();
        connect(&l->retry, &QTimer::timeout, this, [this, raw] { reopen(*raw); });
        connect(&l->pace, &KernelTimer::timeout, this, [this, raw] {
            if (m_running && raw->state == Link::State::Up)
                send(*raw, m_rule.nowNs());
        });
        l->link.attach(*this, i);
        m_links.push_back(std::move(l));
    }
    // A run that waits for every reply, however long, and never reconnects
    // has nothing to look for between its replies.
    m_sweeps = m_plan.timeoutNs > 0 || m_plan.reconnect || !m_rule.waitsForEveryReply();
    m_pollNs = m_rule.pollIntervalNs();
    m_sendNs = m_rule.sendIntervalNs();
    for (auto& l : m_links) {
        l->polls = PollPace(m_pollNs);
        l->schedule = SendSchedule(m_sendNs);
    }
    m_lastLoss.reset();
    m_over = false;
    m_running = false;
    m_began = false;
    m_up = 0;
    m_pending = static_cast<int>(m_links.size());
    for (auto& l : m_links) {
        if (m_over)
            break;
        l->requests.reset();
        l->link.open();
    }
}

void PartsRun::reopen(Link& l) {
    if (m_over)
        return;
    // A link made again polls at once, and keeps the pace from there; an
    // open loop's schedule begins again.
    l.polls.restart();
    l.schedule.restart();
    l.state = Link::State::Opening;
    l.requests.reset();
    l.link.open();
}

bool PartsRun::deviceGone(std::size_t device) const {
    return std::none_of(m_links.begin(), m_links.end(), [&](const auto& l) {
        return l->device == device && (l->state == Link::State::Up ||
                                       (l->state == Link::State::Opening && l->firstAttempt));
    });
}

bool PartsRun::deviceCountedLost(std::size_t device) const {
    const RunDevice& d = (*m_devices)[device];
    return m_plan.reconnect ? m_rule.deviceDown(d.firstPart) : d.lost.has_value();
}

bool PartsRun::deviceUp(std::size_t device) const {
    return std::any_of(m_links.begin(), m_links.end(), [&](const auto& l) {
        return l->device == device && l->state == Link::State::Up;
    });
}

void PartsRun::deviceLost(std::size_t device) {
    RunDevice& d = (*m_devices)[device];
    if (!m_plan.reconnect) {
        if (m_lastLoss)
            d.lost = m_lastLoss;
        return;
    }
    m_rule.deviceLost(device, d.firstPart, d.parts);
    // With every device lost the run measures nothing: the time down is
    // left out of its ticks until one is back.
    if (m_up == 0 && !m_measurement.suspended()) {
        m_rule.allDevicesLost();
        m_measurement.suspend();
    }
}

void PartsRun::linkOpened(std::size_t index) {
    Link& l = *m_links[index];
    if (l.state != Link::State::Opening || m_over)
        return;
    l.state = Link::State::Up;
    l.backoffMs = FirstBackoffMs;
    l.failedTries = 0;
    l.timeoutsInARow = 0;
    ++m_up;
    const bool first = l.firstAttempt;
    if (first) {
        l.firstAttempt = false;
        --m_pending;
    }
    if (m_running) {
        const RunDevice& d = (*m_devices)[l.device];
        // A device that was lost is back: its outage ends, and the run's
        // time goes on if it had stopped.
        if (m_plan.reconnect && m_rule.deviceDown(d.firstPart))
            m_rule.deviceBack(d.firstPart, d.parts);
        if (m_measurement.suspended()) {
            m_rule.begin();
            m_measurement.BeginMeasure();
        }
        send(l, m_rule.nowNs()); // it joins the run under way
    } else if (m_pending == 0) {
        begin();
    } else if (first && !m_grace.isActive()) {
        m_grace.start(); // the others have so long to join before the run begins
    }
}

void PartsRun::begin() {
    m_grace.stop();
    // Nothing stood: the run cannot begin, unless it is to wait for its
    // devices to come (a host that is not known never comes).
    if (m_up == 0 &&
        (!m_plan.reconnect || (m_lastLoss && m_lastLoss->kind == RunEnd::Kind::HostNotFound))) {
        end(m_lastLoss.value_or(
            RunEnd::failure(RunEnd::Kind::Failed, QStringLiteral("no target"))));
        return;
    }
    if (m_up > 0 && !m_plan.connectedText.isEmpty())
        m_view.showMessage(m_plan.connectedText);
    if (!m_plan.beginText.isEmpty())
        m_view.showMessage(m_plan.beginText);
    m_rule.begin(); // first: a rule that reads the clock lends the start its reading
    m_measurement.BeginMeasure();
    m_running = true;
    m_began = true;
    if (m_sweeps)
        m_sweep.start(nextSweepMs(m_rule.nowNs()));
    // A device whose every first attempt failed is down from the start.
    for (std::size_t d = 0; d < m_devices->size(); ++d)
        if (deviceGone(d))
            deviceLost(d);
    const std::uint64_t now = m_rule.nowNs();
    for (auto& l : m_links)
        if (l->state == Link::State::Up && !m_over)
            send(*l, now);
}

void PartsRun::send(Link& l, std::uint64_t now) {
    // While earlier requests still wait to leave, new ones would only pile
    // up behind them (a peer that reads nothing): the free slots wait, and
    // each request is timed from when it can go out at once.
    if (l.link.bytesWaiting() > 0)
        return;
    if (m_sendNs > 0) {
        sendOnSchedule(l, now);
        return;
    }
    if (m_pollNs > 0 && !pollMayGo(l, now))
        return;
    const QByteArrayView requests = l.requests.refill(now);
    if (!requests.isEmpty())
        l.link.send(requests);
}

bool PartsRun::pollMayGo(Link& l, std::uint64_t now) {
    if (l.requests.outstanding() > 0)
        return false; // one request at a time: the next once this one settled
    const PollPace::Step step = l.polls.next(now, l.requests.cycle());
    if (!step.go) {
        l.pace.startNs(step.waitNs);
        return false;
    }
    if (step.lateNs)
        m_rule.polled(*step.lateNs);
    return true;
}

void PartsRun::sendOnSchedule(Link& l, std::uint64_t now) {
    while (const std::optional<std::uint64_t> intended = l.schedule.due(now)) {
        const QByteArrayView request = l.requests.refillOne(now, *intended);
        if (request.isEmpty()) {
            l.schedule.heldBack(); // the rest goes as slots free up
            return;
        }
        m_rule.sentOnSchedule(now - *intended, l.schedule.wasHeldBack());
        l.link.send(request);
        l.schedule.sent();
    }
    l.pace.startNs(l.schedule.caughtUp(now));
}

void PartsRun::take(const RequestOutcome& outcome) {
    if (m_over)
        return;
    Link& l = *m_taking;
    const std::uint64_t now = m_takingNs;
    std::optional<RunEnd> over;
    switch (outcome.kind) {
    case RequestOutcome::Kind::Reply:
        l.timeoutsInARow = 0;
        // First: a reply that ends the warm-up drops what it recorded.
        if (outcome.kernelNs != 0)
            m_rule.kernelTimeTaken(now - outcome.sentNs, outcome.kernelNs);
        if (outcome.intendedNs != 0)
            m_rule.correctedTimeTaken(now - outcome.intendedNs);
        over = AfterReply(m_measurement, m_rule,
                          m_rule.replyTakenAt(now, outcome.sentNs, outcome.fault,
                                              outcome.exceptionCode, outcome.part));
        break;
    case RequestOutcome::Kind::Late:
        m_rule.otherReplyTaken(ReplyReading::Kind::Late, outcome.part);
        break;
    case RequestOutcome::Kind::Stray:
        m_rule.otherReplyTaken(ReplyReading::Kind::Stray, outcome.part);
        break;
    case RequestOutcome::Kind::TimedOut:
        m_rule.timedOutAt(now, outcome.sentNs, outcome.part);
        if (m_plan.reconnect && m_plan.timeoutsInARow > 0 &&
            ++l.timeoutsInARow >= m_plan.timeoutsInARow)
            l.silent = true;
        over = AfterTimeout(m_measurement, m_rule);
        break;
    case RequestOutcome::Kind::Lost:
        m_rule.requestsLost(1, outcome.part);
        break;
    case RequestOutcome::Kind::Unexpected:
        m_view.showBox(l.requests.unexpectedText(outcome.received));
        break;
    }
    if (over)
        end(*over);
}

void PartsRun::linkReceived(std::size_t index, QByteArrayView bytes) {
    Link& l = *m_links[index];
    if (!m_running || l.state != Link::State::Up)
        return;
    // One clock read for all that this read brought.
    const std::uint64_t now = m_rule.nowNs();
    m_taking = &l;
    m_takingNs = now;
    l.requests.received(bytes, *this);
    if (!m_over)
        send(l, now);
}

void PartsRun::linkSent(std::size_t index) {
    if (m_running)
        m_links[index]->requests.sentAt(m_rule.nowNs());
}

void PartsRun::onSweep() {
    if (!m_running)
        return;
    const std::uint64_t now = m_rule.nowNs();
    m_rule.passTime();
    for (auto& lp : m_links) {
        Link& l = *lp;
        if (l.state != Link::State::Up)
            continue;
        if (m_plan.timeoutNs > 0) {
            m_taking = &l;
            m_takingNs = now;
            l.requests.expire(now, m_plan.timeoutNs, *this);
        }
        if (m_over)
            return;
        if (l.silent) {
            l.silent = false;
            linkLost(l.index,
                     RunEnd::failure(
                         RunEnd::Kind::Silent,
                         QStringLiteral("%1 time-outs in a row").arg(m_plan.timeoutsInARow)));
            if (m_over)
                return;
            continue;
        }
        // Slots freed by time-outs, or left free while the queue drained.
        send(l, now);
    }
    if (m_over)
        return;
    // The end rule, a stop asked, when nothing else came. Once the time
    // is over, the exchange that completes next still counts, as a run of
    // one request at a time has it: a request out is waited for, up to
    // its time-out (with none, the run ends at its time, unless the rule
    // waits for every reply).
    if (const auto early = m_rule.endsEarly())
        end(m_measurement.endNow(*early));
    else if (m_measurement.runIsOver(m_measurement.readTicks()) && !m_rule.waitsForEveryReply() &&
             (m_plan.timeoutNs == 0 || nothingOut()))
        end(RunEnd::report(RunEnd::Kind::Finished, m_measurement.reportNow()));
    else
        m_sweep.start(nextSweepMs(m_rule.nowNs()));
}

bool PartsRun::nothingOut() const {
    return std::none_of(m_links.begin(), m_links.end(), [](const auto& l) {
        return l->state == Link::State::Up && l->requests.outstanding() > 0;
    });
}

int PartsRun::nextSweepMs(std::uint64_t now) const {
    // At the first request's time-out, or sooner: a request sent later
    // times out later, and one answered meanwhile only makes the sweep
    // early. The end of the run is looked for at least so often.
    const int LongestMs = static_cast<int>(
        std::clamp<std::int64_t>(m_measurement.msLeft(m_measurement.readTicks()), 1, 50));
    if (m_plan.timeoutNs == 0)
        return LongestMs;
    std::uint64_t oldest = now;
    for (const auto& l : m_links)
        if (l->state == Link::State::Up)
            oldest = std::min(oldest, l->requests.oldestSentNs());
    const std::uint64_t due = oldest + m_plan.timeoutNs;
    if (due <= now)
        return 0;
    return static_cast<int>(
        std::min<std::uint64_t>((due - now + 999'999) / 1'000'000, std::uint64_t(LongestMs)));
}

void PartsRun::retryLater(Link& l) {
    l.retry.start(l.backoffMs);
    l.backoffMs = std::min(2 * l.backoffMs, LongestBackoffMs);
}

void PartsRun::linkLost(std::size_t index, const RunEnd& why) {
    Link& l = *m_links[index];
    if (l.state == Link::State::Lost || m_over)
        return;
    const bool wasUp = l.state == Link::State::Up;
    const bool settled = !wasUp && l.firstAttempt; // its first attempt failed now
    l.state = Link::State::Lost;
    l.link.close();
    m_lastLoss = why;
    const RunDevice& d = (*m_devices)[l.device];
    if (wasUp) {
        --m_up;
        // What it had out is neither answered nor timed out: lost.
        if (m_running) {
            m_taking = &l;
            l.requests.lose(*this);
        }
    } else if (settled) {
        l.firstAttempt = false;
        --m_pending;
    } else if (m_running) {
        m_rule.deviceTryFailed(d.firstPart, d.parts);
    }
    if (!wasUp)
        ++l.failedTries;
    if (m_plan.reconnect && m_plan.reconnectTries > 0 && l.failedTries >= m_plan.reconnectTries)
        l.givenUp = true;
    else if (m_plan.reconnect)
        retryLater(l);
    if (giveUpDevice(l.device, why))
        return;
    if (!m_running) {
        if (deviceGone(l.device) && !m_plan.reconnect)
            (*m_devices)[l.device].lost = why;
        if (settled && m_pending == 0)
            begin();
        return;
    }
    if (deviceGone(l.device) && !deviceCountedLost(l.device))
        deviceLost(l.device);
    if (!m_plan.reconnect && m_up == 0 && m_pending == 0) {
        RunEnd failure = why;
        failure.result = m_measurement.soFar();
        end(failure);
    }
}

bool PartsRun::giveUpDevice(std::size_t device, const RunEnd& why) {
    const auto ofDevice = [&](const auto& l) { return l->device == device; };
    if (!std::all_of(m_links.begin(), m_links.end(),
                     [&](const auto& l) { return !ofDevice(l) || l->givenUp; }))
        return false;
    RunDevice& d = (*m_devices)[device];
    if (d.lost)
        return false;
    RunEnd givenUp = why;
    givenUp.givenUpAfterTries = m_plan.reconnectTries;
    givenUp.result.reset();
    d.lost = givenUp;
    // Nothing left that may come back: the run is over, with what it has.
    const bool anyLeft =
        std::any_of(m_links.begin(), m_links.end(), [](const auto& l) { return !l->givenUp; });
    if (anyLeft)
        return false;
    if (m_began)
        givenUp.result = m_measurement.soFar();
    end(givenUp);
    return true;
}

void PartsRun::interrupt() {
    if (m_over)
        return;
    if (m_running)
        end(m_measurement.endNow(RunEnd::Kind::Interrupted));
    else
        end(RunEnd::failure(RunEnd::Kind::Interrupted, QStringLiteral("interrupted")));
}

void PartsRun::stop() {
    if (m_over)
        return;
    m_over = true;
    m_running = false;
    closeAll();
}

void PartsRun::closeAll() {
    m_sweep.stop();
    m_grace.stop();
    for (auto& l : m_links) {
        l->retry.stop();
        l->pace.stop();
        l->link.close();
    }
}

void PartsRun::end(const RunEnd& end) {
    if (m_over)
        return;
    m_over = true;
    m_running = false;
    for (std::size_t d = 0; d < m_devices->size(); ++d) {
        RunDevice& device = (*m_devices)[d];
        // A device lost and never back: its outage lasts to the end, and
        // it never came back, whether the run had tried it again yet or
        // not (a stop just after the loss comes before the first try).
        if (m_plan.reconnect && m_began && m_rule.deviceDown(device.firstPart)) {
            const auto since = m_rule.lostSinceNs(device.firstPart);
            if (since && !device.lost)
                device.lost = RunEnd::failure(
                    RunEnd::Kind::Failed, QStringLiteral("lost at %1 s and never came back")
                                              .arg(static_cast<double>(*since) / 1e9, 0, 'f', 3));
            continue;
        }
        // A device still being reached at the end never took part: it failed.
        const bool opening = std::any_of(m_links.begin(), m_links.end(), [&](const auto& l) {
            return l->device == d && l->state == Link::State::Opening;
        });
        if (opening && !deviceUp(d) && !device.lost)
            device.lost =
                RunEnd::failure(RunEnd::Kind::NotAnswered,
                                QStringLiteral("connection not answered before the run's end"));
    }
    closeAll();
    m_view.runEnded(end);
}
