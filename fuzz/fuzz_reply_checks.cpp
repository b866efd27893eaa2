// SPDX-License-Identifier: GPL-3.0-or-later
// The checks of a reply to a request of any function: Modbus/TCP frames,
// Modbus/RTU and ASCII replies on a line, as the runs and the scanners read
// them. A fault is named, never a crash; a frame's length is one a reply
// can have; the reply made as a module makes it passes.
#include "FuzzRequests.h"
#include "modbus/ModbusPdu.h"
#include "serial/SerialFrames.h"
#include "tcp/ModbusTcpFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{data, size};
    const ModbusRequest request = FuzzModbusRequest(in);
    const bool ascii = in.byte() & 1;
    const QByteArray reply = in.bytes(size);

    // Modbus/TCP, as a run and a gateway scan read it.
    const QByteArray frame = ModbusTcpRequest(request);
    const qsizetype length = ModbusTcpFrameLength(reply);
    FUZZ_REQUIRE(length >= -1 && length <= 7 + 253);
    if (length > 0 && length <= reply.size()) {
        QByteArray whole = reply.first(length);
        whole[0] = frame[0]; // its request's identifier
        whole[1] = frame[1];
        const ModbusReplyCheck check = CheckModbusTcpReply(whole, frame, request);
        if (check.fault != ReplyFault::Exception)
            FUZZ_REQUIRE(check.exceptionCode == 0);
    }

    // The same request's reply on a serial line.
    const SerialFrames frames = ascii ? AsciiFrames(request.unit) : ModbusRtuFrames(request);
    const qsizetype taken = SerialReplyLength(frames, reply);
    FUZZ_REQUIRE(taken <= reply.size());
    if (taken > 0) {
        std::uint8_t code = 0;
        const ReplyFault fault = CheckSerialReply(frames, reply.first(taken), &code);
        if (fault != ReplyFault::Exception)
            FUZZ_REQUIRE(code == 0);
    }
    // The reply a module makes passes.
    const QByteArray pdu = ModbusRequestPdu(request);
    QByteArray good;
    good.append(char(request.function));
    if (request.function <= 4) {
        const int count = request.function <= 2 ? (request.quantity + 7) / 8 : 2 * request.quantity;
        good.append(char(count));
        good.append(QByteArray(count, '\x5a'));
    } else {
        good.append(pdu.mid(1, 4)); // the echo of the address and value or quantity
    }
    QByteArray goodFrame = frame.first(4);
    goodFrame.append(char((good.size() + 1) >> 8));
    goodFrame.append(char((good.size() + 1) & 0xff));
    goodFrame.append(char(request.unit));
    goodFrame.append(good);
    FUZZ_REQUIRE(ModbusTcpFrameLength(goodFrame) == goodFrame.size());
    FUZZ_REQUIRE(CheckModbusTcpReply(goodFrame, frame, request).fault == ReplyFault::None);
    FUZZ_REQUIRE(ModbusReplyPduLength(request) == good.size());
    return 0;
}
