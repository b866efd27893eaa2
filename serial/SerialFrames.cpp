// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialFrames.h"

SerialFrames AsciiFrames(std::int16_t address) {
    const QByteArray digits = QByteArray::number(address).rightJustified(2, '0');
    return {QByteArray("$") + digits + QByteArray("6\r"),
            QByteArray("!") + digits + QByteArray("xxxx\r")};
}

SerialFrames ModbusRtuFrames() {
    static const char request[] = {0x01, 0x02, 0x00, 0x00, 0x00, 0x08, 0x79, char(0xCC)};
    static const char reply[] = {0x01, 0x02, 0x01, 0x00, char(0xA1), char(0x88)};
    return {QByteArray(request, sizeof request), QByteArray(reply, sizeof reply)};
}

SerialFrames FramesOf(const SerialRun& run) {
    return run.protocol == SerialProtocol::ModbusRtu ? ModbusRtuFrames() : AsciiFrames(run.address);
}

std::uint16_t ModbusCrc(QByteArrayView bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

ReplyFault CheckSerialReply(SerialProtocol protocol, const QByteArray& replyTemplate,
                            QByteArrayView reply) {
    const qsizetype n = replyTemplate.size();
    if (reply.size() < n)
        return ReplyFault::Length;
    if (protocol == SerialProtocol::Ascii) {
        // "!" AA "xxxx" CR: the address is the template's, the four state
        // digits are the module's.
        const qsizetype digits = n - 6;
        if (reply[0] != '!')
            return ReplyFault::Start;
        if (reply.sliced(1, digits) != QByteArrayView(replyTemplate).sliced(1, digits))
            return ReplyFault::Address;
        if (reply[n - 1] != '\r')
            return ReplyFault::Terminator;
    } else {
        const std::uint16_t crc = ModbusCrc(reply.first(n - 2));
        if (static_cast<std::uint8_t>(reply[n - 2]) != (crc & 0xFF) ||
            static_cast<std::uint8_t>(reply[n - 1]) != (crc >> 8))
            return ReplyFault::Checksum;
        if (reply[0] != replyTemplate[0])
            return ReplyFault::Address;
        if (reply[1] != replyTemplate[1])
            return ReplyFault::Function;
    }
    return reply.size() > n ? ReplyFault::Length : ReplyFault::None;
}
