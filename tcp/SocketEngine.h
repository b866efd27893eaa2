#pragma once

#include "settings/TestSettings.h"

#include <QObject>
#include <cstdint>

class RunView;
class SocketControl;
class TickCounter;
struct TestState;

// The Ethernet socket test: start() connects and returns; once the
// connection stands, the first Modbus/TCP request goes out, and each reply
// of the expected size counts one exchange and is followed by the next
// request until the measurement window has passed.
class SocketEngine final : public QObject {
    Q_OBJECT
public:
    SocketEngine(SocketControl& socket, TickCounter& ticks, TestState& state, RunView& view,
                 QObject* parent = nullptr);

    void start(const SocketRun& run);
    // Ends the connection attempt or the run under way; nothing is reported.
    void stop();

private:
    enum class Phase { Idle, Connecting, Measuring };

    void onConnect();
    void onDataArrival(std::int32_t bytesTotal);
    void onClose();
    void onError(std::int16_t number);

    SocketControl& m_socket;
    TickCounter& m_ticks;
    TestState& m_state;
    RunView& m_view;
    Phase m_phase = Phase::Idle;
};
