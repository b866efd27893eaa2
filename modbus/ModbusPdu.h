// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/ReplyFault.h"
#include "settings/TestSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <optional>

// The protocol data unit of a Modbus request (function code and data) and
// what its reply must be, the same whatever carries them: an RTU frame adds
// the unit and a CRC, a Modbus/TCP frame a header and the unit.

// The most values one request of `function` reads or writes (coils and
// inputs by the bit, registers by the 16-bit word); 1 for the writes of one.
std::int32_t ModbusMostQuantity(std::uint8_t function);
// Whether `function` is one that Brindle sends (ModbusFunctions).
bool ModbusFunctionKnown(std::uint8_t function);
// Whether `function` switches outputs.
bool ModbusFunctionWrites(std::uint8_t function);
// The codes of the functions Brindle sends, as a list for a sentence:
// "1, 2, 3, 4, 5, 6, 15 and 16" (`last`: "and", "or").
QString ModbusFunctionCodes(const QString& last);
// What is wrong with the request as asked, in a sentence; nothing when it
// can be sent.
std::optional<QString> ModbusRequestProblem(const ModbusRequest& request);

// The request's PDU: function, start, quantity, and a write's values.
QByteArray ModbusRequestPdu(const ModbusRequest& request);
// The length of a good reply's PDU: 2 + the byte count for the reads, 5 for
// the writes. An exception's is 2.
std::int32_t ModbusReplyPduLength(const ModbusRequest& request);
inline constexpr std::int32_t ModbusExceptionPduLength = 2;

// What a reply PDU says of the request that waited for it.
struct ModbusReplyCheck {
    ReplyFault fault = ReplyFault::None;
    std::uint8_t exceptionCode = 0; // with ReplyFault::Exception
};
// Checks `pdu` (all of the frame's PDU) against `request`, whose PDU is
// `requestPdu` (ModbusRequestPdu, made once for the run): an exception
// reply to its function (the code's high bit set) is counted by its code;
// another function code is a Function fault; a byte count or an echo that
// is not the request's is a ByteCount fault, and a PDU longer or shorter
// than the reply's a Length fault.
ModbusReplyCheck CheckModbusReplyPdu(QByteArrayView pdu, const ModbusRequest& request,
                                     QByteArrayView requestPdu);

// "read discrete inputs" for a function code.
QString ModbusFunctionName(std::uint8_t function);
