// SPDX-License-Identifier: GPL-3.0-or-later
#include "SocketFailure.h"

#include "platform/SocketControl.h"

namespace {

// Turns a socket error number into the end of a run. The number picks the kind and is also written
// into the message, while the description travels along as the reason.
QString socketErrorText(std::int16_t number) {
    return QStringLiteral("Winsock error ") + QString::number(number);
}

// What a socket control's error number means for the run.
RunEnd::Kind endOfError(std::int16_t number) {
    switch (number) {
    case SocketError::ConnectionRefused:
        return RunEnd::Kind::Refused;
    case SocketError::TimedOut:
        return RunEnd::Kind::NotAnswered;
    case SocketError::HostNotFound:
        return RunEnd::Kind::HostNotFound;
    case SocketError::ConnectionReset:
        return RunEnd::Kind::Reset;
    default:
        return RunEnd::Kind::Failed;
    }
}

} // namespace

RunEnd SocketFailure(std::int16_t number, const QString& description) {
    RunEnd end = RunEnd::failure(endOfError(number), socketErrorText(number));
    // The kind is coarser than the number: two errors without a case of their own both give
    // Failed, and only the code and the message tell them apart.
    end.code = number;
    end.reason = description;
    return end;
}
