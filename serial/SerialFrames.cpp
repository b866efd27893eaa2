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
