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
        return {ReplyReading::Kind::Late, ReplyFault::None, scan.length};
    case TcpReplyScan::Kind::Reply:
        break;
    }
    // What came behind the reply belongs to no request.
    const ReplyFault fault = scan.fault == ReplyFault::None && received.size() > scan.length
                                 ? ReplyFault::Length
                                 : scan.fault;
    return {ReplyReading::Kind::Reply, fault, received.size(), scan.exceptionCode};
}

void ModbusTcpExchange::requestTimedOut() {
    m_late.add(m_request);
}

QString ModbusTcpExchange::unexpectedText(qsizetype received) const {
    return QStringLiteral("Error! Received ") + QString::number(received) +
           QStringLiteral(" bytes");
}
