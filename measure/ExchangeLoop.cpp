// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExchangeLoop.h"

#include "ExchangeProtocol.h"
#include "ExchangeStep.h"
#include "Measurement.h"
#include "ReplyRule.h"
#include "RunView.h"

ExchangeLoop::ExchangeLoop(Measurement& measurement, ReplyRule& rule, ExchangeProtocol& protocol,
                           ExchangeLine& line, RunView& view, QObject* parent)
    : QObject(parent), m_measurement(measurement), m_rule(rule), m_protocol(protocol), m_line(line),
      m_view(view), m_timer(rule, [this] { onTimeout(); }) {
    // Room for a few replies, so that reading them allocates nothing.
    m_received.reserve(1024);
}

void ExchangeLoop::begin() {
    m_received.resize(0);
    m_protocol.restart();
    m_rule.begin(); // first: a rule that reads the clock lends the start its reading
    m_measurement.BeginMeasure();
    m_running = true;
    m_timer.start();
    sendNext();
}

void ExchangeLoop::sendNext() {
    m_line.sendRequest(m_protocol.nextRequest());
}

void ExchangeLoop::received(QByteArrayView bytes) {
    if (!m_running)
        return;
    m_received.append(bytes.data(), bytes.size());
    ReplyReading reading = m_rule.read(m_protocol, m_received);
    while (reading.kind == ReplyReading::Kind::Late || reading.kind == ReplyReading::Kind::Stray) {
        m_rule.otherReplyTaken(reading.kind, m_protocol.currentPart());
        m_received.remove(0, reading.length);
        reading = m_rule.read(m_protocol, m_received);
    }
    if (reading.kind == ReplyReading::Kind::NeedMore)
        return;
    if (reading.kind == ReplyReading::Kind::Unexpected) {
        // Shown while the bytes wait; more may come meanwhile and add up.
        m_view.showBox(m_protocol.unexpectedText(m_received.size()));
        return;
    }
    // What came behind the reply waits for the next read; resize(0), unlike
    // clear(), keeps the block.
    if (reading.length < m_received.size())
        m_received.remove(0, reading.length);
    else
        m_received.resize(0);
    if (const auto over = AfterReply(
            m_measurement, m_rule,
            m_rule.replyTaken(reading.fault, reading.exceptionCode, m_protocol.currentPart()))) {
        end(*over);
        return;
    }
    sendNext();
}

void ExchangeLoop::onTimeout() {
    if (!m_running)
        return;
    m_received.resize(0); // what has arrived of the reply is thrown away
    m_line.discardInput();
    m_protocol.requestTimedOut();
    m_rule.timedOut(m_protocol.currentPart());
    if (const auto over = AfterTimeout(m_measurement, m_rule)) {
        end(*over);
        return;
    }
    sendNext();
    m_timer.start();
}

void ExchangeLoop::end(const RunEnd& end) {
    m_running = false;
    m_timer.stop();
    m_line.closeLine();
    m_view.runEnded(end);
}

void ExchangeLoop::fail(RunEnd::Kind kind, const QString& message, std::int32_t code,
                        const QString& reason) {
    if (!m_running)
        return;
    m_rule.requestsLost(1, m_protocol.currentPart());
    RunEnd failure = RunEnd::failure(kind, message, m_measurement.soFar());
    failure.code = code;
    failure.reason = reason;
    end(failure);
}

void ExchangeLoop::interrupt() {
    if (m_running)
        end(m_measurement.endNow(RunEnd::Kind::Interrupted));
}

void ExchangeLoop::stop() {
    m_running = false;
    m_timer.stop();
}
