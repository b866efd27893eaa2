// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModbusTcpExchange.h"

ModbusTcpExchange::ModbusTcpExchange(const ModbusRequest& request)
    : m_modbus(request), m_request(ModbusTcpRequest(request)),
      m_replyLength(ModbusTcpReplyFrameLength(request)) {}

void ModbusTcpExchange::restart() {
    m_requestsSent = 0;
    m_late.clear();
}

QByteArrayView ModbusTcpExchange::nextRequest() {
    SetTransactionId(m_request, m_requestsSent++);
    m_late.reuse(m_request);
    return m_request;
}

ReplyReading ModbusTcpExchange::counted(QByteArrayView received) const {
    if (received.size() != m_replyLength)
        return {ReplyReading::Kind::Unexpected, ReplyFault::None, received.size()};
    return {ReplyReading::Kind::Reply, ReplyFault::None, received.size()};
}

ReplyReading ModbusTcpExchange::checked(QByteArrayView received) const {
    const TcpReplyScan scan = ScanModbusTcpReply(received, m_request, m_modbus, m_late);
    switch (scan.kind) {
    case TcpReplyScan::Kind::NeedMore:
        return {};
    case TcpReplyScan::Kind::Late:
        // Read once: its bytes are taken, and a second copy is a stray.
        m_late.answered(received);
        return {ReplyReading::Kind::Late, ReplyFault::None, scan.length};
    case TcpReplyScan::Kind::Stray:
        return {ReplyReading::Kind::Stray, ReplyFault::None, scan.length};
    case TcpReplyScan::Kind::Reply:
        break;
    }
    // What comes behind the reply is read as the frames it begins (a frame
    // sent twice is a stray, as it would be in a read of its own); bytes
    // that can begin no frame make the reply too long.
    const QByteArrayView rest = received.sliced(scan.length);
    if (scan.fault == ReplyFault::None && !rest.isEmpty() && ModbusTcpFrameLength(rest) < 0)
        return {ReplyReading::Kind::Reply, ReplyFault::Length, received.size(), 0};
    return {ReplyReading::Kind::Reply, scan.fault, scan.length, scan.exceptionCode};
}

void ModbusTcpExchange::requestTimedOut() {
    m_late.add(m_request);
}

QString ModbusTcpExchange::unexpectedText(qsizetype received) const {
    return QStringLiteral("Error! Received ") + QString::number(received) +
           QStringLiteral(" bytes");
}
