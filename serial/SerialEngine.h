#pragma once

#include "settings/TestSettings.h"

#include <QObject>

class RunView;
class SerialControl;
class TickCounter;
struct TestState;

// The serial test: start() opens the line and writes the first request;
// from then on each receive event of the serial control counts one
// exchange and writes the next request, until the measurement window has
// passed. The content of a reply is not examined: an exchange is done once
// at least a whole reply's length is waiting.
class SerialEngine final : public QObject {
    Q_OBJECT
public:
    SerialEngine(SerialControl& line, TickCounter& ticks, TestState& state, RunView& view,
                 QObject* parent = nullptr);

    void start(const SerialRun& run);
    // Ends a run under way: the line is closed and nothing is reported.
    void stop();

private:
    void onComm();

    SerialControl& m_line;
    TickCounter& m_ticks;
    TestState& m_state;
    RunView& m_view;
    qsizetype m_replyLength = 0;
};
