// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModbusTcpExchange.h"

#include "ModbusTcpFrames.h"

#include <algorithm>

ModbusTcpExchange::ModbusTcpExchange() : m_request(ModbusTcpRequest()) {
    m_lateIds.fill(0, 2 * LateIdsKept);
}

void ModbusTcpExchange::restart() {
    m_requestsSent = 0;
    m_lateCount = 0;
}

QByteArrayView ModbusTcpExchange::nextRequest() {
    SetTransactionId(m_request, m_requestsSent++);
    return m_request;
}

ReplyReading ModbusTcpExchange::counted(QByteArrayView received) const {
    if (received.size() != ModbusTcpReplyLength)
        return {ReplyReading::Kind::Unexpected, ReplyFault::None, received.size()};
    return {ReplyReading::Kind::Reply, ReplyFault::None, received.size()};
}

ReplyReading ModbusTcpExchange::checked(QByteArrayView received) const {
    const TcpReplyScan scan =
        ScanModbusTcpReply(received, m_request, QByteArrayView(m_lateIds).first(2 * m_lateCount));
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
    return {ReplyReading::Kind::Reply, fault, received.size()};
}

void ModbusTcpExchange::requestTimedOut() {
    const qsizetype slot = m_requestsSent % LateIdsKept;
    m_lateIds[2 * slot] = m_request[0];
    m_lateIds[2 * slot + 1] = m_request[1];
    m_lateCount = std::min(m_lateCount + 1, LateIdsKept);
}

QString ModbusTcpExchange::unexpectedText(qsizetype received) const {
    return QStringLiteral("Error! Received ") + QString::number(received) +
           QStringLiteral(" bytes");
}
