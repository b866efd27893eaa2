// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModbusPdu.h"

#include "ModbusFunctions.h"

#include <iterator>

namespace {

// High byte first, whatever the machine's own order: 0x1234 is appended as 0x12, 0x34.
void appendBe16(QByteArray& bytes, std::uint16_t value) {
    bytes.append(static_cast<char>(value >> 8));
    bytes.append(static_cast<char>(value & 0xFF));
}

// 0 for a write or an unknown function. Ten coils give (10 + 7) / 8 = 2 bytes, ten registers 20.
std::int32_t dataBytes(const ModbusRequest& request) {
    const ModbusFunction* function = FindModbusFunction(request.function);
    return function && !function->writes() ? function->readBytes(request.quantity) : 0;
}

} // namespace

bool ModbusFunctionKnown(std::uint8_t function) {
    return FindModbusFunction(function) != nullptr;
}

bool ModbusFunctionWrites(std::uint8_t function) {
    const ModbusFunction* entry = FindModbusFunction(function);
    return entry && entry->writes();
}

std::int32_t ModbusMostQuantity(std::uint8_t function) {
    const ModbusFunction* entry = FindModbusFunction(function);
    return entry ? entry->mostQuantity : 1;
}

QString ModbusFunctionCodes(const QString& last) {
    QString text;
    const std::size_t count = std::size(ModbusFunctions);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text +=
                i + 1 == count ? QLatin1Char(' ') + last + QLatin1Char(' ') : QStringLiteral(", ");
        text += QString::number(ModbusFunctions[i].code);
    }
    return text;
}

// Returns the first problem found. The order matters: the quantity's limit is looked up for a
// function already known, and the values are counted against a quantity already in range.
std::optional<QString> ModbusRequestProblem(const ModbusRequest& request) {
    if (!ModbusFunctionKnown(request.function))
        return QStringLiteral("function %1 is not one of %2")
            .arg(request.function)
            .arg(ModbusFunctionCodes(QStringLiteral("and")));
    const std::int32_t most = ModbusMostQuantity(request.function);
    if (request.quantity < 1 || request.quantity > most)
        return QStringLiteral("%1 takes a quantity from 1 to %2, not %3")
            .arg(ModbusFunctionName(request.function))
            .arg(most)
            .arg(request.quantity);
    // Summed in 32 bits, so it does not wrap at 65536: start 65535 passes with quantity 1 and
    // fails with 2.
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
        // The first check has shown the function to be known, so the lookup is not null here.
        const bool bits = FindModbusFunction(request.function)->bits();
        for (const std::uint16_t value : request.values)
            if (bits && value > 1)
                return QStringLiteral("%1 takes values 0 and 1, not %2")
                    .arg(ModbusFunctionName(request.function))
                    .arg(value);
    }
    return std::nullopt;
}

// Expects a request that ModbusRequestProblem lets pass: a write of one reads its value with
// at(0), and the coil bytes are sized by the quantity but filled by the number of values, so the
// two must agree.
QByteArray ModbusRequestPdu(const ModbusRequest& request) {
    QByteArray pdu;
    pdu.append(static_cast<char>(request.function));
    appendBe16(pdu, request.start);
    const ModbusFunction* function = FindModbusFunction(request.function);
    // An unknown function falls to Read, the one branch that does not dereference `function`.
    const auto access = function ? function->access : ModbusFunction::Access::Read;
    switch (access) {
    case ModbusFunction::Access::WriteOne:
        appendBe16(pdu, function->bits() ? (request.values.at(0) ? 0xFF00 : 0x0000)
                                         : request.values.at(0));
        break;
    case ModbusFunction::Access::WriteMany:
        appendBe16(pdu, request.quantity);
        if (function->bits()) {
            const int bytes = (request.quantity + 7) / 8;
            pdu.append(static_cast<char>(bytes));
            QByteArray packed(bytes, '\0');
            // The first value takes the lowest bit of the first byte; of ten coils, the last (i =
            // 9) sets bit 1 of byte 1.
            for (std::size_t i = 0; i < request.values.size(); ++i)
                if (request.values[i])
                    packed[static_cast<qsizetype>(i / 8)] =
                        static_cast<char>(packed[static_cast<qsizetype>(i / 8)] | (1 << (i % 8)));
            pdu.append(packed);
        } else {
            // At the most, 123 registers, this is 246 and still fits the one byte.
            pdu.append(static_cast<char>(2 * request.quantity));
            for (const std::uint16_t value : request.values)
                appendBe16(pdu, value);
        }
        break;
    case ModbusFunction::Access::Read:
        appendBe16(pdu, request.quantity);
        break;
    }
    return pdu;
}

std::int32_t ModbusReplyPduLength(const ModbusRequest& request) {
    // A write's 5 are the function, two bytes of address and two of quantity or value. A read puts
    // function and byte count before its data: ten registers make 22.
    return ModbusFunctionWrites(request.function) ? 5 : 2 + dataBytes(request);
}

// The order of the checks decides which fault is named when several apply: function, then byte
// count or echo, then length. A read reply cut short after a correct byte count is therefore a
// Length fault, but one with a wrong count is a ByteCount fault whatever its size.
ModbusReplyCheck CheckModbusReplyPdu(QByteArrayView pdu, const ModbusRequest& request,
                                     QByteArrayView requestPdu) {
    if (pdu.isEmpty())
        return {ReplyFault::Length, 0};
    const auto function = static_cast<std::uint8_t>(pdu[0]);
    // Function 3 is refused with 0x83, and the byte after it is the exception code.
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
    // Also catches a write's reply of 2 to 4 bytes, too short for its echo to be compared above.
    if (pdu.size() != expected)
        return {ReplyFault::Length, 0};
    return {};
}

QString ModbusFunctionName(std::uint8_t function) {
    // A code without an entry still gets a text, such as "function 7", so messages can name it.
    if (const ModbusFunction* entry = FindModbusFunction(function))
        return QLatin1String(entry->name);
    return QStringLiteral("function %1").arg(function);
}
