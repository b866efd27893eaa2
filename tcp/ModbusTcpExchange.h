// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModbusTcpFrames.h"
#include "measure/ExchangeProtocol.h"
#include "settings/TestSettings.h"

#include <QByteArray>
#include <cstdint>

// One Modbus/TCP exchange, by default the window's Read Discrete Inputs,
// each request numbered in its transaction identifier by the requests sent
// before it, so that under the window's rule, which never gives a request
// up, the identifier carries the exchange count. The window's way counts a
// reply when exactly a good reply's bytes are waiting, and says so when any
// other number is; the checked way reads the replies as frames and knows a
// late one by the identifier of a request that timed out.
class ModbusTcpExchange final : public ExchangeProtocol {
public:
    explicit ModbusTcpExchange(const ModbusRequest& request = ModbusRequest());

    void restart() override;
    QByteArrayView nextRequest() override;
    ReplyReading counted(QByteArrayView received) const override;
    ReplyReading checked(QByteArrayView received) const override;
    void requestTimedOut() override;
    QString unexpectedText(qsizetype received) const override;

private:
    ModbusRequest m_modbus;
    QByteArray m_request;
    qsizetype m_replyLength;
    std::uint16_t m_requestsSent = 0; // wraps as the transaction identifier does
    mutable LateRequests m_late;      // a late reply read is answered
};
