#pragma once

#include "measure/ReplyTimer.h"
#include "settings/TestSettings.h"

#include <QByteArray>

#include <QObject>
#include <cstdint>

class ExchangeRecorder;
class RunView;
class SocketControl;
class TickCounter;
struct RunResult;
struct TestState;

// The Ethernet socket test: start() connects and returns; once the
// connection stands, the first Modbus/TCP request goes out, and each reply
// of the expected size counts one exchange and is followed by the next
// request until the measurement window has passed. With a recorder, the
// replies are read as Modbus/TCP frames and checked, a reply not complete
// within the recorder's time-out is thrown away and the next request goes
// out, a late reply is known by its transaction identifier and not
// counted, and the run ends early once the recorder has counted its most
// errors.
class SocketEngine final : public QObject {
    Q_OBJECT
public:
    SocketEngine(SocketControl& socket, TickCounter& ticks, TestState& state, RunView& view,
                 ExchangeRecorder* recorder = nullptr, QObject* parent = nullptr);

    void start(const SocketRun& run);
    // Ends the connection attempt or the run under way; nothing is reported.
    void stop();

private:
    enum class Phase { Idle, Connecting, Measuring };

    void onConnect();
    void onDataArrival(std::int32_t bytesTotal);
    void onClose();
    void onError(std::int16_t number);
    void takeCheckedReply();
    void onTimeout();
    void sendNext();
    void finish(const RunResult& result);

    SocketControl& m_socket;
    TickCounter& m_ticks;
    TestState& m_state;
    RunView& m_view;
    ExchangeRecorder* m_recorder;
    ReplyTimer m_timeout;
    Phase m_phase = Phase::Idle;
    QByteArray m_received; // what came of a recorded run's reply so far
    QByteArray m_lateIds;  // transaction identifiers of the latest time-outs
    qsizetype m_lateCount = 0;
    std::uint16_t m_requestsSent = 0; // wraps as the transaction identifier does
};
