// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/ReplyFault.h"
#include "modbus/ModbusPdu.h"
#include "settings/TestSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <vector>

// Request and reply template of one serial exchange. The window's test uses
// only the reply's length: it is the number of bytes that completes an
// exchange. A Modbus/RTU exchange also keeps its request, for the checks.
struct SerialFrames {
    QByteArray request;
    QByteArray reply;
    SerialProtocol protocol = SerialProtocol::Ascii;
    ModbusRequest modbus; // Modbus/RTU
};

// ASCII command "$" AA "6" CR, with the address written in decimal with at
// least two digits; the reply template is "!" AA "xxxx" CR.
SerialFrames AsciiFrames(std::int16_t address);

// The Modbus/RTU frames of `request`: unit, PDU and CRC; by default Read
// Discrete Inputs of 8 inputs from unit 1, and its 6-byte reply template.
SerialFrames ModbusRtuFrames(const ModbusRequest& request = ModbusRequest());

// The frames of a serial run's protocol and address.
SerialFrames FramesOf(const SerialRun& run);
// The frames of each module a run polls, in turn: one, or a bus's units.
std::vector<SerialFrames> BusFrames(const SerialRun& run);

// The length of the Modbus/RTU frame an exception reply is: unit, function,
// code, CRC.
inline constexpr qsizetype RtuExceptionLength = 5;

// The bytes of `received` that make a whole reply to `frames`, the request
// that waits: its reply's length, or an RTU exception's once the function
// code says it is one; 0 while they have not all come.
qsizetype SerialReplyLength(const SerialFrames& frames, QByteArrayView received);

// What is wrong with `reply`, all that was taken for an exchange: ASCII,
// the start character, the address and the terminator measured against the
// template; Modbus/RTU, the CRC, the unit, then the PDU against the request
// (CheckModbusReplyPdu); then whether more bytes came than a reply has. An
// RTU exception reply's code goes to `exceptionCode`.
ReplyFault CheckSerialReply(const SerialFrames& frames, QByteArrayView reply,
                            std::uint8_t* exceptionCode = nullptr);

// The Modbus CRC-16 of `bytes` (polynomial 0xA001, start 0xFFFF); it is sent
// low byte first.
std::uint16_t ModbusCrc(QByteArrayView bytes);
// `frame` with its CRC after it: a whole Modbus/RTU frame.
QByteArray WithModbusCrc(QByteArray frame);
