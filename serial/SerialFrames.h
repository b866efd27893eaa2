// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/ReplyFault.h"
#include "settings/TestSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

// Request and reply template of one serial exchange. The window's test uses
// only the reply's length: it is the number of bytes that completes an
// exchange.
struct SerialFrames {
    QByteArray request;
    QByteArray reply;
};

// ASCII command "$" AA "6" CR, with the address written in decimal with at
// least two digits; the reply template is "!" AA "xxxx" CR.
SerialFrames AsciiFrames(std::int16_t address);

// Modbus/RTU Read Discrete Inputs of 8 inputs from unit 1, and its 6-byte
// reply template.
SerialFrames ModbusRtuFrames();

// The frames of a serial run's protocol and address.
SerialFrames FramesOf(const SerialRun& run);

// What is wrong with `reply`, all that was taken for an exchange, measured
// against the template: ASCII, the start character, the address and the
// terminator; Modbus/RTU, the CRC, the unit and the function code; then
// whether more bytes came than a reply has.
ReplyFault CheckSerialReply(SerialProtocol protocol, const QByteArray& replyTemplate,
                            QByteArrayView reply);

// The Modbus CRC-16 of `bytes` (polynomial 0xA001, start 0xFFFF); it is sent
// low byte first.
std::uint16_t ModbusCrc(QByteArrayView bytes);
