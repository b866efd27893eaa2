// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineRequests.h"

#include "ExchangeProtocol.h"
#include "ReplyRule.h"
#include "RunLink.h"

// Keeps one request in flight over a line. refill() marks it out and stamps it, received() gathers
// bytes until the rule finds its reply, and expire() or lose() ends it without one. Each way of
// ending it clears m_out before the sink is told, so a sink that asks for the next request from
// within take() finds the slot free.
LineRequests::LineRequests(ExchangeProtocol& protocol, ReplyRule& rule, RunLink& link)
    : m_protocol(protocol), m_rule(rule), m_link(link) {
    // Room for a few replies, so that reading them allocates nothing.
    m_received.reserve(1024);
}

void LineRequests::reset() {
    m_received.resize(0);
    m_out = false;
    m_protocol.restart();
}

QByteArrayView LineRequests::refill(std::uint64_t now) {
    if (m_out)
        return {};
    m_out = true;
    m_sentNs = now;
    m_intendedNs = 0;
    const QByteArrayView request = m_protocol.nextRequest();
    m_part = m_protocol.currentPart();
    return request;
}

QByteArrayView LineRequests::refillOne(std::uint64_t now, std::uint64_t intendedNs) {
    const QByteArrayView request = refill(now);
    // refill() has just zeroed m_intendedNs, so the schedule's time is set after it; with the slot
    // taken, the empty view keeps the waiting request's time from being overwritten.
    if (!request.isEmpty())
        m_intendedNs = intendedNs;
    return request;
}

void LineRequests::received(QByteArrayView bytes, RequestSink& sink) {
    m_received.append(bytes.data(), bytes.size());
    ReplyReading reading = m_rule.read(m_protocol, m_received);
    // One read may bring several frames: with 9 late bytes ahead of a 7-byte reply, the first pass
    // removes 9 and the rule then finds the reply at the front. The request stays out meanwhile.
    while (reading.kind == ReplyReading::Kind::Late || reading.kind == ReplyReading::Kind::Stray) {
        sink.take({reading.kind == ReplyReading::Kind::Late ? RequestOutcome::Kind::Late
                                                            : RequestOutcome::Kind::Stray,
                   0, ReplyFault::None, 0, m_part});
        m_received.remove(0, reading.length);
        reading = m_rule.read(m_protocol, m_received);
    }
    if (reading.kind == ReplyReading::Kind::NeedMore)
        return;
    if (reading.kind == ReplyReading::Kind::Unexpected) {
        // Told while the bytes wait; more may come meanwhile and add up.
        sink.take(
            {RequestOutcome::Kind::Unexpected, 0, ReplyFault::None, 0, m_part, m_received.size()});
        return;
    }
    // What came behind the reply waits for the next read; resize(0), unlike
    // clear(), keeps the block.
    if (reading.length < m_received.size())
        m_received.remove(0, reading.length);
    else
        m_received.resize(0);
    m_out = false;
    sink.take({RequestOutcome::Kind::Reply, m_sentNs, reading.fault, reading.exceptionCode, m_part,
               0, 0, m_intendedNs});
}

void LineRequests::expire(std::uint64_t now, std::uint64_t timeoutNs, RequestSink& sink) {
    // sentAt() can move m_sentNs past `now`; unsigned, 100 - 150 would wrap to a huge wait and
    // expire the request at once.
    if (!m_out || now < m_sentNs || now - m_sentNs < timeoutNs)
        return;
    m_out = false;
    m_received.resize(0); // what has arrived of the reply is thrown away
    m_link.discardInput();
    m_protocol.requestTimedOut();
    sink.take({RequestOutcome::Kind::TimedOut, m_sentNs, ReplyFault::None, 0, m_part});
}

void LineRequests::lose(RequestSink& sink) {
    if (!m_out)
        return;
    m_out = false;
    sink.take({RequestOutcome::Kind::Lost, m_sentNs, ReplyFault::None, 0, m_part});
}

QString LineRequests::unexpectedText(qsizetype received) const {
    return m_protocol.unexpectedText(received);
}
