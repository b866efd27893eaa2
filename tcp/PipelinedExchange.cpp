// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipelinedExchange.h"

PipelinedExchange::PipelinedExchange(const ModbusRequest& request, std::int32_t inFlight)
    : m_request(request) {
    const QByteArray frame = ModbusTcpRequest(request);
    m_slots.resize(static_cast<std::size_t>(std::max(1, inFlight)));
    for (Slot& slot : m_slots)
        slot.frame = frame;
    m_outgoing.reserve(frame.size() * static_cast<qsizetype>(m_slots.size()));
    // Room for every reply at once and more, so that reading allocates nothing.
    m_received.reserve(std::max<qsizetype>(4096, 2 * ModbusTcpReplyFrameLength(request) *
                                                     static_cast<qsizetype>(m_slots.size())));
}

QByteArrayView PipelinedExchange::refill(std::uint64_t now) {
    m_outgoing.resize(0);
    for (Slot& slot : m_slots)
        if (!slot.out) {
            SetTransactionId(slot.frame, m_nextId++);
            m_late.reuse(slot.frame);
            slot.out = true;
            slot.sentNs = now;
            m_outgoing.append(slot.frame);
        }
    return m_outgoing;
}

std::int32_t PipelinedExchange::outstanding() const {
    std::int32_t n = 0;
    for (const Slot& slot : m_slots)
        n += slot.out ? 1 : 0;
    return n;
}

PipelinedOutcome PipelinedExchange::take(QByteArrayView frame) {
    for (Slot& slot : m_slots)
        if (slot.out && frame[0] == slot.frame[0] && frame[1] == slot.frame[1]) {
            slot.out = false;
            const ModbusReplyCheck check = CheckModbusTcpReply(frame, slot.frame, m_request);
            return {PipelinedOutcome::Kind::Reply, slot.sentNs, check.fault, check.exceptionCode};
        }
    if (m_late.contains(frame)) {
        m_late.answered(frame);
        return {PipelinedOutcome::Kind::Late, 0, ReplyFault::None, 0};
    }
    return {PipelinedOutcome::Kind::Stray, 0, ReplyFault::None, 0};
}
