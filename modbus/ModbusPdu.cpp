// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModbusPdu.h"

namespace {

void appendBe16(QByteArray& bytes, std::uint16_t value) {
    bytes.append(static_cast<char>(value >> 8));
    bytes.append(static_cast<char>(value & 0xFF));
}

std::int32_t dataBytes(const ModbusRequest& request) {
    const std::int32_t quantity = request.quantity;
    switch (request.function) {
    case 1:
    case 2:
        return (quantity + 7) / 8;
    case 3:
    case 4:
        return 2 * quantity;
    default:
        return 0;
    }
}

} // namespace

bool ModbusFunctionKnown(std::uint8_t function) {
    return (function >= 1 && function <= 6) || function == 15 || function == 16;
}

std::int32_t ModbusMostQuantity(std::uint8_t function) {
    switch (function) {
    case 1:
    case 2:
        return 2000;
    case 3:
    case 4:
        return 125;
    case 15:
        return 1968;
    case 16:
        return 123;
    default:
        return 1;
    }
}

std::optional<QString> ModbusRequestProblem(const ModbusRequest& request) {
    if (!ModbusFunctionKnown(request.function))
        return QStringLiteral("function %1 is not one of 1, 2, 3, 4, 5, 6, 15 and 16")
            .arg(request.function);
    const std::int32_t most = ModbusMostQuantity(request.function);
    if (request.quantity < 1 || request.quantity > most)
        return QStringLiteral("%1 takes a quantity from 1 to %2, not %3")
            .arg(ModbusFunctionName(request.function))
            .arg(most)
            .arg(request.quantity);
    if (std::int32_t(request.start) + request.quantity > 65536)
        return QStringLiteral("start %1 and quantity %2 go past address 65535")
            .arg(request.start)
            .arg(request.quantity);
    if (ModbusFunctionWrites(request.function)) {
        if (request.values.size() != static_cast<std::size_t>(request.quantity))
            return QStringLiteral("%1 needs %2 value(s), %3 given")
                .arg(ModbusFunctionName(request.function))
                .arg(request.quantity)
                .arg(request.values.size());
        const bool bits = request.function == 5 || request.function == 15;
        for (const std::uint16_t value : request.values)
            if (bits && value > 1)
                return QStringLiteral("%1 takes values 0 and 1, not %2")
                    .arg(ModbusFunctionName(request.function))
                    .arg(value);
    }
    return std::nullopt;
}

QByteArray ModbusRequestPdu(const ModbusRequest& request) {
    QByteArray pdu;
    pdu.append(static_cast<char>(request.function));
    appendBe16(pdu, request.start);
    switch (request.function) {
    case 5:
        appendBe16(pdu, request.values.at(0) ? 0xFF00 : 0x0000);
        break;
    case 6:
        appendBe16(pdu, request.values.at(0));
        break;
    case 15: {
        appendBe16(pdu, request.quantity);
        const int bytes = (request.quantity + 7) / 8;
        pdu.append(static_cast<char>(bytes));
        QByteArray packed(bytes, '\0');
        for (std::size_t i = 0; i < request.values.size(); ++i)
            if (request.values[i])
                packed[static_cast<qsizetype>(i / 8)] =
                    static_cast<char>(packed[static_cast<qsizetype>(i / 8)] | (1 << (i % 8)));
        pdu.append(packed);
        break;
    }
    case 16:
        appendBe16(pdu, request.quantity);
        pdu.append(static_cast<char>(2 * request.quantity));
        for (const std::uint16_t value : request.values)
            appendBe16(pdu, value);
        break;
    default:
        appendBe16(pdu, request.quantity);
        break;
    }
    return pdu;
}

std::int32_t ModbusReplyPduLength(const ModbusRequest& request) {
    return ModbusFunctionWrites(request.function) ? 5 : 2 + dataBytes(request);
}

ModbusReplyCheck CheckModbusReplyPdu(QByteArrayView pdu, const ModbusRequest& request,
                                     QByteArrayView requestPdu) {
    if (pdu.isEmpty())
        return {ReplyFault::Length, 0};
    const auto function = static_cast<std::uint8_t>(pdu[0]);
    if (function == (request.function | 0x80)) {
        if (pdu.size() != ModbusExceptionPduLength)
            return {ReplyFault::Length, 0};
        return {ReplyFault::Exception, static_cast<std::uint8_t>(pdu[1])};
    }
    if (function != request.function)
        return {ReplyFault::Function, 0};
    const qsizetype expected = ModbusReplyPduLength(request);
    if (pdu.size() < 2)
        return {ReplyFault::Length, 0};
    if (!ModbusFunctionWrites(request.function)) {
        if (static_cast<std::uint8_t>(pdu[1]) != dataBytes(request))
            return {ReplyFault::ByteCount, 0};
    } else if (pdu.size() >= 5) {
        // A write's reply echoes its address, and the quantity or the value.
        if (pdu.sliced(1, 4) != requestPdu.sliced(1, 4))
            return {ReplyFault::ByteCount, 0};
    }
    if (pdu.size() != expected)
        return {ReplyFault::Length, 0};
    return {};
}

QString ModbusFunctionName(std::uint8_t function) {
    switch (function) {
    case 1:
        return QStringLiteral("read coils");
    case 2:
        return QStringLiteral("read discrete inputs");
    case 3:
        return QStringLiteral("read holding registers");
    case 4:
        return QStringLiteral("read input registers");
    case 5:
        return QStringLiteral("write single coil");
    case 6:
        return QStringLiteral("write single register");
    case 15:
        return QStringLiteral("write multiple coils");
    case 16:
        return QStringLiteral("write multiple registers");
    }
    return QStringLiteral("function %1").arg(function);
}
