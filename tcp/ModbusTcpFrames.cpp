// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModbusTcpFrames.h"

#include <cstdint>

namespace {

constexpr qsizetype HeaderLength = 6; // transaction, protocol, length

std::uint16_t be16(QByteArrayView bytes, qsizetype at) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                      static_cast<std::uint8_t>(bytes[at + 1]));
}

} // namespace

TcpReplyScan ScanModbusTcpReply(QByteArrayView bytes, QByteArrayView request,
                                const LateRequests& late) {
    using Kind = TcpReplyScan::Kind;
    if (bytes.size() < HeaderLength)
        return {Kind::NeedMore, 0, ReplyFault::None};
    const std::uint16_t length = be16(bytes, 4);
    // A frame holds at least the unit and a function code, and a Modbus
    // PDU at most 253 bytes.
    if (be16(bytes, 2) != 0 || length < 2 || length > 254)
        return {Kind::Reply, bytes.size(), ReplyFault::Header};
    const qsizetype frame = HeaderLength + length;
    if (bytes.size() < frame)
        return {Kind::NeedMore, 0, ReplyFault::None};
    if (bytes[0] != request[0] || bytes[1] != request[1]) {
        if (late.contains(bytes))
            return {Kind::Late, frame, ReplyFault::None};
        return {Kind::Reply, frame, ReplyFault::Header};
    }
    ReplyFault fault = ReplyFault::None;
    if (bytes[6] != request[6])
        fault = ReplyFault::Unit;
    else if (bytes[7] != request[7])
        fault = ReplyFault::Function;
    else if (frame != ModbusTcpReplyLength)
        fault = ReplyFault::Header;
    return {Kind::Reply, frame, fault};
}
