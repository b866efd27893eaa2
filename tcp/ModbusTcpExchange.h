// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModbusTcpFrames.h"
#include "measure/ExchangeProtocol.h"

#include <QByteArray>
#include <cstdint>

// One Modbus/TCP exchange: Read Discrete Inputs, each request numbered in
// its transaction identifier by the requests sent before it, so that under
// the window's rule, which never gives a request up, the identifier carries
// the exchange count. The window's way counts a reply when exactly its 10
// bytes are waiting, and says so when any other number is; the checked way
// reads the replies as frames and knows a late one by the identifier of a
// request that timed out.
class ModbusTcpExchange final : public ExchangeProtocol {
public:
    ModbusTcpExchange();

    void restart() override;
    QByteArrayView nextRequest() override;
    ReplyReading counted(QByteArrayView received) const override;
    ReplyReading checked(QByteArrayView received) const override;
    void requestTimedOut() override;
    QString unexpectedText(qsizetype received) const override;

private:
    QByteArray m_request;
    std::uint16_t m_requestsSent = 0; // wraps as the transaction identifier does
    LateRequests m_late;
};
