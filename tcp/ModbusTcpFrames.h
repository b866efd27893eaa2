// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/ReplyFault.h"
#include "modbus/ModbusPdu.h"
#include "settings/TestSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <algorithm>
#include <array>
#include <cstdint>

// The Modbus/TCP frame of `request`, transaction identifier 0: by default
// Read Discrete Inputs of 8 inputs from unit 1,
// 00 00 00 00 00 06 01 02 00 00 00 08.
QByteArray ModbusTcpRequest(const ModbusRequest& request = ModbusRequest());
// The length of a good reply's frame to `request`.
inline qsizetype ModbusTcpReplyFrameLength(const ModbusRequest& request) {
    return 7 + ModbusReplyPduLength(request);
}
// The header's bytes: transaction identifier, protocol, length.
inline constexpr qsizetype ModbusTcpHeaderLength = 6;

// The length of the module's answer, 00 00 00 00 00 04 01 02 01 and one
// byte of input states: the window's test uses only the length, never the
// content.
inline constexpr std::int32_t ModbusTcpReplyLength = 10;

// Numbers the request with the exchange count, low byte first. Past 65535
// exchanges the identifier carries the count modulo 65536.
inline void SetTransactionId(QByteArray& request, std::int32_t count) {
    request[0] = static_cast<char>(count & 0xFF);
    request[1] = static_cast<char>((count >> 8) & 0xFF);
}

// The transaction identifiers of the latest requests that timed out, by
// which their replies are known when they still come: the newest Kept of
// them. The identifiers are kept as the frame carries them, two bytes.
class LateRequests {
public:
    static constexpr int Kept = 64;

    void clear() {
        m_count = 0;
        m_next = 0;
    }
    void add(QByteArrayView request) {
        m_ids[static_cast<std::size_t>(m_next)] = idOf(request);
        m_next = (m_next + 1) % Kept;
        m_count = std::min(m_count + 1, Kept);
    }
    // Whether `frame` carries the identifier of one of them.
    bool contains(QByteArrayView frame) const {
        const std::uint16_t id = idOf(frame);
        for (int i = 0; i < m_count; ++i)
            if (m_ids[static_cast<std::size_t>(i)] == id)
                return true;
        return false;
    }

private:
    static std::uint16_t idOf(QByteArrayView frame) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame[0]) |
                                          (static_cast<std::uint8_t>(frame[1]) << 8));
    }

    // The first m_count slots hold identifiers; m_next is where the next
    // one goes, over the oldest once all are taken.
    std::array<std::uint16_t, Kept> m_ids{};
    int m_count = 0;
    int m_next = 0;
};

// What the first frame of `bytes` is to the request `request` that waits
// for its reply.
struct TcpReplyScan {
    enum class Kind {
        NeedMore, // not yet a whole frame
        Late,     // the reply to an earlier request that timed out
        Reply,    // the reply to `request`, good or bad
    };
    Kind kind = Kind::NeedMore;
    qsizetype length = 0; // bytes of the frame
    ReplyFault fault = ReplyFault::None;
    std::uint8_t exceptionCode = 0;
};

// The length of the whole frame that `bytes` begins with, once its header
// is there: 0 while it is not; -1 for a header that cannot be a reply's
// (another protocol, a length no Modbus PDU has).
qsizetype ModbusTcpFrameLength(QByteArrayView bytes);

// Checks a whole reply `frame` that carries the identifier of
// `requestFrame` (a frame of ModbusTcpRequest(request)): its unit, then its
// PDU (CheckModbusReplyPdu).
ModbusReplyCheck CheckModbusTcpReply(QByteArrayView frame, QByteArrayView requestFrame,
                                     const ModbusRequest& request);

// Reads the first frame of the received `bytes`: a frame whose transaction
// identifier is one of `late` (requests that timed out) is late; any other
// is the reply to `requestFrame`, a frame of ModbusTcpRequest(request): one
// with another identifier is a Header fault, one with the request's is
// checked by CheckModbusTcpReply. A header that cannot be a reply's takes
// all of `bytes`.
TcpReplyScan ScanModbusTcpReply(QByteArrayView bytes, QByteArrayView requestFrame,
                                const ModbusRequest& request, const LateRequests& late);
