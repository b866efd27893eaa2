#pragma once

#include <QByteArray>
#include <cstdint>

// Modbus/TCP Read Discrete Inputs of 8 inputs from unit 1, transaction
// identifier 0.
inline QByteArray ModbusTcpRequest() {
    static const char frame[] = {0, 0, 0, 0, 0, 6, 1, 2, 0, 0, 0, 8};
    return QByteArray(frame, sizeof frame);
}

// The length of the module's answer, 00 00 00 00 00 04 01 02 01 and one
// byte of input states: only the length is used, never the content.
inline constexpr std::int32_t ModbusTcpReplyLength = 10;

// Numbers the request with the exchange count, low byte first. Past 65535
// exchanges the identifier carries the count modulo 65536.
inline void SetTransactionId(QByteArray& request, std::int32_t count) {
    request[0] = static_cast<char>(count & 0xFF);
    request[1] = static_cast<char>((count >> 8) & 0xFF);
}
