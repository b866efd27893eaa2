// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModbusTcpExchange.h"
#include "measure/ExchangeLoop.h"
#include "settings/TestSettings.h"

#include <QObject>
#include <cstdint>

class Measurement;
class ReplyRule;
class RunView;
class SocketControl;

// The Ethernet socket test: start() connects and returns; once the
// connection stands, the exchange loop writes the first Modbus/TCP request,
// and each reply, as the rule it was given reads it, counts one exchange
// and is followed by the next request until the measurement window has
// passed. A failed attempt, a close by the module or a failure of the
// connection ends the run.
class SocketEngine final : public QObject, private ExchangeLine {
    Q_OBJECT
public:
    SocketEngine(SocketControl& socket, Measurement& measurement, ReplyRule& rule, RunView& view,
                 QObject* parent = nullptr);

    void start(const SocketRun& run);
    // Ends the connection attempt or the run under way; nothing is reported.
    void stop();
    // Ends a run under way with its figures so far, or the attempt with none.
    void interrupt();

private:
    enum class Phase { Idle, Connecting, Measuring };

    void onConnect();
    void onDataArrival();
    void onClose();
    void onError(std::int16_t number, const QString& description);
    // The attempt failed before the run began.
    void failAttempt(RunEnd failure);

    void sendRequest(QByteArrayView request) override;
    void discardInput() override;
    void closeLine() override;

    SocketControl& m_socket;
    Measurement& m_measurement;
    RunView& m_view;
    ModbusTcpExchange m_protocol;
    ExchangeLoop m_loop;
    Phase m_phase = Phase::Idle;
};
