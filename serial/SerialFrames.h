#pragma once

#include <QByteArray>
#include <cstdint>

// Request and reply template of one serial exchange. Only the reply's
// length is ever used: it is the number of bytes that completes an exchange.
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
