// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReplyTimer.h"
#include "RunEnd.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <cstdint>

class ExchangeProtocol;
class Measurement;
class ReplyRule;
class RunView;

// What an exchange loop drives: the engine's line, whatever it is.
class ExchangeLine {
public:
    virtual ~ExchangeLine() = default;
    // Writes a request and hands it to the line at once.
    virtual void sendRequest(QByteArrayView request) = 0;
    // Throws away what has come of the current reply and is still waiting.
    virtual void discardInput() = 0;
    // The run is over: the line is closed.
    virtual void closeLine() = 0;
};

// The loop of the tests that run on events, the serial line's and the
// socket's: begin() writes the first request; each time bytes come, the
// rule reads them, and a whole reply completes one exchange and is
// followed at once by the next request, until the measurement's end rule
// or the rule ends the run. A request the rule's time-out passes is given
// up and the next one written. Every end, the engine's failures included,
// closes the line and reaches the view as one RunEnd.
class ExchangeLoop final : public QObject {
    Q_OBJECT
public:
    ExchangeLoop(Measurement& measurement, ReplyRule& rule, ExchangeProtocol& protocol,
                 ExchangeLine& line, RunView& view, QObject* parent = nullptr);

    // The run begins: the measurement starts and the first request goes out.
    void begin();
    // Bytes of the reply have come.
    void received(QByteArrayView bytes);
    // The run ends now: the line is closed, then the view is told.
    void end(const RunEnd& end);
    // The line or connection failed during the run: it ends with the
    // figures so far.
    void fail(RunEnd::Kind kind, const QString& message, std::int32_t code = 0,
              const QString& reason = QString());
    // A stop asked from outside: the run ends with its report so far.
    void interrupt();
    // The run is dropped without a report; the engine closes its line.
    void stop();

    bool running() const { return m_running; }

private:
    void onTimeout();
    void sendNext();

    Measurement& m_measurement;
    ReplyRule& m_rule;
    ExchangeProtocol& m_protocol;
    ExchangeLine& m_line;
    RunView& m_view;
    ReplyTimer m_timer;
    QByteArray m_received; // what came of the current reply so far
    bool m_running = false;
};
