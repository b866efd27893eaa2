#pragma once

#include "measure/ReplyTimer.h"
#include "settings/TestSettings.h"

#include <QByteArray>
#include <QObject>

class ExchangeRecorder;
class RunView;
class SerialControl;
class TickCounter;
struct RunResult;
struct TestState;

// The serial test: start() opens the line and writes the first request;
// from then on each receive event of the serial control counts one
// exchange and writes the next request, until the measurement window has
// passed. The window's test does not examine a reply: an exchange is done
// once at least a whole reply's length is waiting. With a recorder, every
// reply is checked and recorded, a reply not complete within the
// recorder's time-out is thrown away and the request written again, and the
// run ends early once the recorder has counted its most errors.
class SerialEngine final : public QObject {
    Q_OBJECT
public:
    SerialEngine(SerialControl& line, TickCounter& ticks, TestState& state, RunView& view,
                 ExchangeRecorder* recorder = nullptr, QObject* parent = nullptr);

    void start(const SerialRun& run);
    // Ends a run under way: the line is closed and nothing is reported.
    void stop();

private:
    void onComm();
    void onTimeout();
    void finish(const RunResult& result);

    SerialControl& m_line;
    TickCounter& m_ticks;
    TestState& m_state;
    RunView& m_view;
    ExchangeRecorder* m_recorder;
    ReplyTimer m_timeout;
    SerialProtocol m_protocol = SerialProtocol::Ascii;
    QByteArray m_replyTemplate;
    qsizetype m_replyLength = 0;
};
