// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LinkRequests.h"

#include <QByteArray>

class ExchangeProtocol;
class ReplyRule;
class RunLink;

// One request at a time, as a half-duplex line (or the window's socket
// test) has it: the protocol's next request goes out once the last one
// was answered or given up, and what comes is read as the rule reads
// replies (the window's way counts bytes, the checked way reads frames).
// Late and stray frames ahead of the reply are told first. A request given
// up throws away what had come of its reply, on the link as well.
class LineRequests final : public LinkRequests {
public:
    LineRequests(ExchangeProtocol& protocol, ReplyRule& rule, RunLink& link);

    void reset() override;
    QByteArrayView refill(std::uint64_t now) override;
    QByteArrayView refillOne(std::uint64_t now, std::uint64_t intendedNs) override;
    void sentAt(std::uint64_t now) override { m_sentNs = now; }
    void received(QByteArrayView bytes, RequestSink& sink) override;
    void expire(std::uint64_t now, std::uint64_t timeoutNs, RequestSink& sink) override;
    void lose(RequestSink& sink) override;
    std::int32_t outstanding() const override { return m_out ? 1 : 0; }
    std::size_t cycle() const override { return m_protocol.parts(); }
    std::uint64_t oldestSentNs() const override { return m_out ? m_sentNs : UINT64_MAX; }
    QString unexpectedText(qsizetype received) const override;

private:
    ExchangeProtocol& m_protocol;
    ReplyRule& m_rule;
    RunLink& m_link;
    QByteArray m_received; // what came of the current reply so far
    bool m_out = false;
    std::uint64_t m_sentNs = 0;
    std::uint64_t m_intendedNs = 0; // an open loop's time for the request out
    std::size_t m_part = 0;
};
