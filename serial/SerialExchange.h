// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SerialFrames.h"
#include "measure/ExchangeProtocol.h"

// One serial exchange of the chosen protocol: the same request every time.
// The window's way counts an exchange once a whole reply's length is
// waiting; the checked way also checks the reply against its template.
class SerialExchange final : public ExchangeProtocol {
public:
    void use(const SerialFrames& frames) { m_frames = frames; }
    qsizetype replyLength() const { return m_frames.reply.size(); }
    qsizetype countedThreshold() const override { return m_frames.reply.size(); }

    QByteArrayView nextRequest() override { return m_frames.request; }
    ReplyReading counted(QByteArrayView received) const override {
        if (received.size() < m_frames.reply.size())
            return {};
        return {ReplyReading::Kind::Reply, ReplyFault::None, received.size()};
    }
    ReplyReading checked(QByteArrayView received) const override {
        if (SerialReplyLength(m_frames, received) == 0)
            return {};
        std::uint8_t exceptionCode = 0;
        const ReplyFault fault = CheckSerialReply(m_frames, received, &exceptionCode);
        return {ReplyReading::Kind::Reply, fault, received.size(), exceptionCode};
    }

private:
    SerialFrames m_frames;
};
