#pragma once

#include "measure/ReplyFault.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

// Modbus/TCP Read Discrete Inputs of 8 inputs from unit 1, transaction
// identifier 0.
inline QByteArray ModbusTcpRequest() {
    static const char frame[] = {0, 0, 0, 0, 0, 6, 1, 2, 0, 0, 0, 8};
    return QByteArray(frame, sizeof frame);
}

// The length of the module's answer, 00 00 00 00 00 04 01 02 01 and one
// byte of input states: the window's test uses only the length, never the
// content.
inline constexpr std::int32_t ModbusTcpReplyLength = 10;

// Numbers the request with the exchange count, low byte first. Past 65535
// exchanges the identifier carries the count modulo 65536.
inline void SetTransactionId(QByteArray& request, std::int32_t count) {
    request[0] = static_cast<char>(count & 0xFF);
    request[1] = static_cast<char>((count >> 8) & 0xFF);
}

// What the first frame of `bytes` is to the request `request` that waits
// for its reply.
struct TcpReplyScan {
    enum class Kind {
        NeedMore, // not yet a whole frame
        Late,     // the reply to an earlier request that timed out
        Reply,    // the reply to `request`, good or bad
    };
    Kind kind = Kind::NeedMore;
    qsizetype length = 0; // bytes of the frame
    ReplyFault fault = ReplyFault::None;
};

// Reads the first frame of the received `bytes`: a frame whose transaction
// identifier is one in `lateIds` (requests that timed out) is late; any
// other is the reply to `request`, checked for its header (the request's
// identifier, protocol 0, length 4), unit and function code. A header that
// cannot be a reply's takes all of `bytes`.
TcpReplyScan ScanModbusTcpReply(QByteArrayView bytes, QByteArrayView request,
                                QByteArrayView lateIds);
