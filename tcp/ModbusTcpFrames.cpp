// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModbusTcpFrames.h"

#include <cstdint>

namespace {

// Reads two bytes, high byte first: 01 02 gives 258. The casts to unsigned keep a byte of 80 or
// more from being extended with its sign. The caller makes sure that `at + 1` is within the bytes.
std::uint16_t be16(QByteArrayView bytes, qsizetype at) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                      static_cast<std::uint8_t>(bytes[at + 1]));
}

} // namespace

QByteArray ModbusTcpRequest(const ModbusRequest& request) {
    const QByteArray pdu = ModbusRequestPdu(request);
    // The length field counts the unit byte as well as the PDU: a PDU of 5 bytes gives 6.
    const auto length = static_cast<std::uint16_t>(1 + pdu.size());
    QByteArray frame(ModbusTcpHeaderLength, '\0');
    frame[4] = static_cast<char>(length >> 8);
    frame[5] = static_cast<char>(length & 0xFF);
    frame.append(static_cast<char>(request.unit));
    frame.append(pdu);
    return frame;
}

qsizetype ModbusTcpFrameLength(QByteArrayView bytes) {
    if (bytes.size() < ModbusTcpHeaderLength)
        return 0;
    const std::uint16_t length = be16(bytes, 4);
    // A frame holds at least the unit and a function code, and a Modbus
    // PDU at most 253 bytes.
    if (be16(bytes, 2) != 0 || length < 2 || length > 254)
        return -1;
    // The length counts from the unit on, so a field of 6 makes a frame of 12 bytes.
    return ModbusTcpHeaderLength + length;
}

ModbusReplyCheck CheckModbusTcpReply(QByteArrayView frame, QByteArrayView requestFrame,
                                     const ModbusRequest& request) {
    // Reading byte 6 and slicing at 7 need a whole frame, which ModbusTcpFrameLength() puts at 8
    // bytes or more.
    if (frame[6] != requestFrame[6])
        return {ReplyFault::Unit, 0};
    return CheckModbusReplyPdu(frame.sliced(7), request, requestFrame.sliced(7));
}

TcpReplyScan ScanModbusTcpReply(QByteArrayView bytes, QByteArrayView requestFrame,
                                const ModbusRequest& request, const LateRequests& late) {
    using Kind = TcpReplyScan::Kind;
    const qsizetype frame = ModbusTcpFrameLength(bytes);
    // Without a usable length there is no telling where a next frame would begin, so all the bytes
    // are taken.
    if (frame < 0)
        return {Kind::Reply, bytes.size(), ReplyFault::Header, 0};
    if (frame == 0 || bytes.size() < frame)
        return {Kind::NeedMore, 0, ReplyFault::None, 0};
    // The waiting request is compared before the late ones, so its own reply is never taken for a
    // late one.
    if (bytes[0] != requestFrame[0] || bytes[1] != requestFrame[1]) {
        if (late.contains(bytes))
            return {Kind::Late, frame, ReplyFault::None, 0};
        return {Kind::Stray, frame, ReplyFault::None, 0};
    }
    // Only this frame is checked; bytes behind it are left to the caller, who finds them by the
    // returned length.
    const ModbusReplyCheck check = CheckModbusTcpReply(bytes.first(frame), requestFrame, request);
    return {Kind::Reply, frame, check.fault, check.exceptionCode};
}
