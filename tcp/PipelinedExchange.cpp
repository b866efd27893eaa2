// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipelinedExchange.h"

PipelinedExchange::PipelinedExchange(const ModbusRequest& request, std::int32_t inFlight,
                                     const std::vector<std::uint8_t>& units, std::size_t firstPart)
    : m_firstPart(firstPart) {
    for (const std::uint8_t unit :
         units.empty() ? std::vector<std::uint8_t>{request.unit} : units) {
        ModbusRequest one = request;
        one.unit = unit;
        m_requests.push_back(one);
        m_frames.push_back(ModbusTcpRequest(one));
    }
    if (m_frames.size() > 1)
        m_lateUnit.assign(65536, 0);
    m_slots.resize(static_cast<std::size_t>(std::max(1, inFlight)));
    for (Slot& slot : m_slots)
        slot.frame = m_frames.front();
    m_outgoing.reserve(m_frames.front().size() * static_cast<qsizetype>(m_slots.size()));
    // Room for every reply at once and more, so that reading allocates nothing.
    m_received.reserve(std::max<qsizetype>(4096, 2 * ModbusTcpReplyFrameLength(request) *
                                                     static_cast<qsizetype>(m_slots.size())));
}

void PipelinedExchange::reset() {
    for (Slot& slot : m_slots)
        slot.out = false;
    m_received.resize(0);
    m_late.clear();
}

QByteArrayView PipelinedExchange::refill(std::uint64_t now) {
    m_outgoing.resize(0);
    for (Slot& slot : m_slots)
        if (!slot.out) {
            if (m_frames.size() > 1) {
                // The next unit's frame; all are of one length, so the
                // copy reuses the slot's block.
                slot.unit = static_cast<std::uint8_t>(m_nextUnit);
                slot.frame.replace(0, slot.frame.size(), m_frames[m_nextUnit]);
                m_nextUnit = (m_nextUnit + 1) % m_frames.size();
            }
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
            const ModbusReplyCheck check =
                CheckModbusTcpReply(frame, slot.frame, m_requests[slot.unit]);
            return {PipelinedOutcome::Kind::Reply, slot.sentNs, check.fault, check.exceptionCode,
                    m_firstPart + slot.unit};
        }
    if (m_late.contains(frame)) {
        m_late.answered(frame);
        return {PipelinedOutcome::Kind::Late, 0, ReplyFault::None, 0,
                m_firstPart + (m_lateUnit.empty() ? 0 : m_lateUnit[idOf(frame)])};
    }
    return {PipelinedOutcome::Kind::Stray, 0, ReplyFault::None, 0, m_firstPart};
}
