// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SerialExchange.h"
#include "measure/ExchangeLoop.h"
#include "platform/KernelTimer.h"
#include "settings/TestSettings.h"

#include <QObject>

class Measurement;
class ReplyRule;
class RunView;
class SerialControl;

// The serial test: start() opens the line and writes the first request;
// from then on each receive event of the serial control, raised once a
// whole reply's length is waiting, hands the bytes to the exchange loop,
// which counts the exchange by the rule it was given and writes the next
// request, until the measurement window has passed. Any other event of the
// line ends the run. On a Modbus/RTU bus each request waits out the
// silence that ends the frame before it (the reply just taken, or a
// time-out's), so that every unit on the line knows a new frame begins;
// its response time starts when it is written.
class SerialEngine final : public QObject, private ExchangeLine {
    Q_OBJECT
public:
    SerialEngine(SerialControl& line, Measurement& measurement, ReplyRule& rule, RunView& view,
                 QObject* parent = nullptr);

    void start(const SerialRun& run);
    // Ends a run under way: the line is closed and nothing is reported.
    void stop();
    // Ends a run under way with its figures so far.
    void interrupt() { m_loop.interrupt(); }

private:
    void onComm();
    void onSilenceOver();

    void sendRequest(QByteArrayView request) override;
    void discardInput() override;
    void closeLine() override;

    SerialControl& m_line;
    Measurement& m_measurement;
    RunView& m_view;
    ReplyRule& m_rule;
    SerialExchange m_protocol;
    std::int16_t m_threshold = 1;  // the receive event's, as the rule asks
    std::uint64_t m_silenceNs = 0; // kept before each request; 0: none
    KernelTimer m_silence;
    QByteArrayView m_held; // the request that waits for the silence to pass
    ExchangeLoop m_loop;
};
