// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialFrames.h"

// The low byte goes first, as Modbus/RTU sends it: a CRC of 0x1234 is appended as 34 12. The frame
// is taken by value, so the caller's bytes stay as they were.
QByteArray WithModbusCrc(QByteArray frame) {
    const std::uint16_t crc = ModbusCrc(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

// Address 5 gives "$056\r" and "!05xxxx\r". The padding never shortens, so address 100 keeps three
// digits and its reply is 9 bytes long instead of 8.
SerialFrames AsciiFrames(std::int16_t address) {
    const QByteArray digits = QByteArray::number(address).rightJustified(2, '0');
    return {QByteArray("$") + digits + QByteArray("6\r"),
            QByteArray("!") + digits + QByteArray("xxxx\r"),
            SerialProtocol::Ascii,
            {}};
}

SerialFrames ModbusRtuFrames(const ModbusRequest& request) {
    const QByteArray unit(1, static_cast<char>(request.unit));
    // The reply's template: the function, and zeros for its data.
    QByteArray replyPdu(ModbusReplyPduLength(request), '\0');
    replyPdu[0] = static_cast<char>(request.function);
    // A reading function's reply carries a count of the data bytes after it, so the function and
    // the count itself are taken off: a reply PDU of 3 bytes has the count 1.
    if (!ModbusFunctionWrites(request.function))
        replyPdu[1] = static_cast<char>(replyPdu.size() - 2);
    return {WithModbusCrc(unit + ModbusRequestPdu(request)), WithModbusCrc(unit + replyPdu),
            SerialProtocol::ModbusRtu, request};
}

SerialFrames FramesOf(const SerialRun& run) {
    return run.protocol == SerialProtocol::ModbusRtu ? ModbusRtuFrames(run.modbus)
                                                     : AsciiFrames(run.address);
}

std::vector<SerialFrames> BusFrames(const SerialRun& run) {
    if (!run.isBus())
        return {FramesOf(run)};
    std::vector<SerialFrames> frames;
    // Each unit gets its own copy of the run with both address fields set, so FramesOf() finds the
    // right one under either protocol.
    for (const std::uint8_t unit : run.units) {
        SerialRun one = run;
        one.address = unit;
        one.modbus.unit = unit;
        frames.push_back(FramesOf(one));
    }
    return frames;
}

// The bitwise form, lowest bit first, with 0xA001 as the reversed polynomial. Empty input returns
// the start value 0xFFFF.
std::uint16_t ModbusCrc(QByteArrayView bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const char c : bytes) {
        // Without the cast a signed char of 0x80 or more would spread its sign into the high byte
        // and spoil the CRC.
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// Returns 0 while the reply is incomplete, otherwise the length it should have, which can be less
// than what was received. An exception shows in the second byte, the function with its top bit set
// (0x83 for function 3), and is judged by its own shorter length; waiting for the normal length
// would run into the time-out.
qsizetype SerialReplyLength(const SerialFrames& frames, QByteArrayView received) {
    qsizetype whole = frames.reply.size();
    if (frames.protocol == SerialProtocol::ModbusRtu && received.size() >= 2 &&
        static_cast<std::uint8_t>(received[1]) == (frames.modbus.function | 0x80))
        whole = RtuExceptionLength;
    return received.size() >= whole ? whole : 0;
}

// The first fault found is the one returned, so the order of the checks decides what is reported.
// Surplus bytes come last and are a length fault only when all else is right.
ReplyFault CheckSerialReply(const SerialFrames& frames, QByteArrayView reply,
                            std::uint8_t* exceptionCode) {
    const QByteArray& replyTemplate = frames.reply;
    if (frames.protocol == SerialProtocol::Ascii) {
        const qsizetype n = replyTemplate.size();
        if (reply.size() < n)
            return ReplyFault::Length;
        // "!" AA "xxxx" CR: the address is the template's, the four state
        // digits are the module's.
        const qsizetype digits = n - 6;
        if (reply[0] != '!')
            return ReplyFault::Start;
        // The address takes what is left of the length after "!", four state digits and CR: 8 - 6
        // = 2 digits, or 3 in a reply of 9 bytes.
        if (reply.sliced(1, digits) != QByteArrayView(replyTemplate).sliced(1, digits))
            return ReplyFault::Address;
        if (reply[n - 1] != '\r')
            return ReplyFault::Terminator;
        return reply.size() > n ? ReplyFault::Length : ReplyFault::None;
    }
    const qsizetype n = SerialReplyLength(frames, reply);
    if (n == 0)
        return ReplyFault::Length;
    // Checked before address and content, so that a damaged frame is reported as a checksum fault
    // and not as a reply from another unit.
    const std::uint16_t crc = ModbusCrc(reply.first(n - 2));
    if (static_cast<std::uint8_t>(reply[n - 2]) != (crc & 0xFF) ||
        static_cast<std::uint8_t>(reply[n - 1]) != (crc >> 8))
        return ReplyFault::Checksum;
    if (reply[0] != frames.request[0])
        return ReplyFault::Address;
    // Both slices drop the unit in front and the two CRC bytes behind: a frame of 8 bytes leaves a
    // PDU of 5.
    const ModbusReplyCheck check =
        CheckModbusReplyPdu(reply.sliced(1, n - 3), frames.modbus,
                            QByteArrayView(frames.request).sliced(1, frames.request.size() - 3));
    // The code is written only on a fault found in the PDU, so the caller must set its variable
    // beforehand.
    if (check.fault != ReplyFault::None) {
        if (exceptionCode)
            *exceptionCode = check.exceptionCode;
        return check.fault;
    }
    return reply.size() > n ? ReplyFault::Length : ReplyFault::None;
}
