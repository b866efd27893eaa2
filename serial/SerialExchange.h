// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SerialFrames.h"
#include "measure/ExchangeProtocol.h"

#include <vector>

// One serial exchange of the chosen protocol: the same request every time,
// or on a bus each unit's in turn. The window's way counts an exchange once
// a whole reply's length is waiting; the checked way also checks the reply
// against the template of the unit asked.
class SerialExchange final : public ExchangeProtocol {
public:
    // The frames of each unit polled, in turn; at least one.
    void use(std::vector<SerialFrames> frames) {
        m_frames = std::move(frames);
        restart();
    }
    std::size_t parts() const override { return m_frames.size(); }
    qsizetype replyLength() const { return m_frames.front().reply.size(); }
    qsizetype countedThreshold() const override { return replyLength(); }

    void restart() override { m_current = m_frames.size() - 1; }
    QByteArrayView nextRequest() override {
        if (++m_current == m_frames.size())
            m_current = 0;
        return m_frames[m_current].request;
    }
    std::size_t currentPart() const override { return m_current; }
    ReplyReading counted(QByteArrayView received) const override {
        if (received.size() < m_frames[m_current].reply.size())
            return {};
        return {ReplyReading::Kind::Reply, ReplyFault::None, received.size()};
    }
    ReplyReading checked(QByteArrayView received) const override {
        const SerialFrames& frames = m_frames[m_current];
        if (SerialReplyLength(frames, received) == 0)
            return {};
        std::uint8_t exceptionCode = 0;
        const ReplyFault fault = CheckSerialReply(frames, received, &exceptionCode);
        return {ReplyReading::Kind::Reply, fault, received.size(), exceptionCode};
    }

private:
    std::vector<SerialFrames> m_frames{SerialFrames()};
    std::size_t m_current = 0; // the unit the last request went to
};
