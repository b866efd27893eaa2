#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>

class QEventLoop;
class frmPerf;
class SocketControl;

// The Ethernet section's socket method: connects, waits for the connection
// while the event loop runs, writes the first Modbus/TCP request; each
// reply of the expected size then counts one exchange and is followed by
// the next request until the measurement window has passed.
class WinsockTest final : public QObject {
    Q_OBJECT
public:
    WinsockTest(frmPerf& form, SocketControl& socket);

    // The start procedure; returns once the first request is written, or
    // when the connection failed or the start was called off.
    void run();

    void Winsock1_Connect();
    void Winsock1_DataArrival(std::int32_t bytesTotal);
    void Winsock1_Close();
    void Winsock1_Error(std::int16_t number);

    bool running() const { return m_phase != Phase::Idle; }
    // Ends the wait or the run under way and closes the connection; nothing
    // is reported.
    void stop();

private:
    enum class Phase { Idle, Connecting, Measuring };

    frmPerf& m_form;
    SocketControl& m_socket;
    Phase m_phase = Phase::Idle;
    QPointer<QEventLoop> m_wait;
    std::uint64_t m_start = 0; // numbers each start, so an old wait knows it is over
};
