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
#include <vector>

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

// The transaction identifiers of the requests of one connection that timed
// out and whose replies may still come. An identifier is known from its
// time-out until its reply comes or the identifier is given to a new
// request (65,536 requests later), whichever is first: however many time
// out at once, none is forgotten while its reply can still be told apart.
// One bit an identifier, made once: keeping them allocates nothing.
class LateRequests {
public:
    LateRequests() : m_bits(65536 / 64, 0) {}

    void clear() { std::fill(m_bits.begin(), m_bits.end(), 0); }
    // The request framed so timed out.
    void add(QByteArrayView request) { set(idOf(request), true); }
    // A new request carries this frame's identifier: a reply to it is its own.
    void reuse(QByteArrayView request) { set(idOf(request), false); }
    // Whether `frame` carries the identifier of one of them.
    bool contains(QByteArrayView frame) const {
        const std::uint16_t id = idOf(frame);
        return (m_bits[id / 64] >> (id % 64)) & 1;
    }
    // The late reply `frame` came: a second one with its identifier is a stray.
    void answered(QByteArrayView frame) { set(idOf(frame), false); }

private:
    static std::uint16_t idOf(QByteArrayView frame) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame[0]) |
                                          (static_cast<std::uint8_t>(frame[1]) << 8));
    }
    void set(std::uint16_t id, bool on) {
        const std::uint64_t bit = std::uint64_t{1} << (id % 64);
        m_bits[id / 64] = on ? m_bits[id / 64] | bit : m_bits[id / 64] & ~bit;
    }

    std::vector<std::uint64_t> m_bits;
};

// What the first frame of `bytes` is to the request `request` that waits
// for its reply.
struct TcpReplyScan {
    enum class Kind {
        NeedMore, // not yet a whole frame
        Late,     // the reply to an earlier request that timed out
        Stray,    // a whole frame that answers no request waiting or late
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
// identifier is one of `late` (requests that timed out) is late; one with
// any other identifier than `requestFrame`'s is a stray; one with the
// request's is its reply, checked by CheckModbusTcpReply (`requestFrame`
// is a frame of ModbusTcpRequest(request)). A header that cannot be a
// reply's makes all of `bytes` a reply with a Header fault.
TcpReplyScan ScanModbusTcpReply(QByteArrayView bytes, QByteArrayView requestFrame,
                                const ModbusRequest& request, const LateRequests& late);
