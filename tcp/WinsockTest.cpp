/*
 * Runs a request and reply test over one socket, steered by m_phase. run() connects and waits in a
 * local event loop, which the connect, close and error handlers or stop() end; it then sends the
 * first request and returns. From there each reply of the right size triggers the next request,
 * until the window has passed and the result is reported. Counts, ticks and frames live in the
 * form's state, which run() resets.
 */
#include "WinsockTest.h"

#include "ModbusTcpFrames.h"
#include "measure/Measurement.h"
#include "platform/SocketControl.h"
#include "platform/TickCounter.h"
#include "window/MessagesBox.h"
#include "window/NumberReading.h"
#include "window/frmPerf.h"

#include <QEventLoop>
#include <QLineEdit>

WinsockTest::WinsockTest(frmPerf& form, SocketControl& socket)
    : QObject(&form), m_form(form), m_socket(socket) {
    connect(&m_socket, &SocketControl::ConnectEvent, this, &WinsockTest::Winsock1_Connect);
    connect(&m_socket, &SocketControl::DataArrival, this, &WinsockTest::Winsock1_DataArrival);
    connect(&m_socket, &SocketControl::CloseEvent, this, &WinsockTest::Winsock1_Close);
    connect(&m_socket, &SocketControl::Error, this,
            [this](std::int16_t number, const QString&) { Winsock1_Error(number); });
}

void WinsockTest::stop() {
    if (m_phase == Phase::Idle)
        return;
    // Set before the wait is ended, so that run(), once it resumes, finds the phase changed and
    // sends nothing.
    m_phase = Phase::Idle;
    m_socket.Close();
    if (m_wait)
        m_wait->quit();
}

void WinsockTest::run() {
    m_form.stopRunningTests();
    // The event loop below can let another start in. If this start is 1 and a second makes m_start
    // 2, the first sees the difference when it resumes and leaves the newer run alone.
    const std::uint64_t start = ++m_start;
    TestState& state = m_form.state();
    state.Count = 0;
    state.Ticks = 0;
    m_socket.setProtocol(SocketControl::sckTCPProtocol);
    m_socket.setRemoteHost(m_form.tbHost->text());
    // Text that gives no number becomes port 0.
    m_socket.setRemotePort(ReadBoxInt32(m_form.tbPort->text()).value_or(0));
    m_form.setMessage(QStringLiteral("Connecting with ") + m_form.tbHost->text());
    // Cleared before Connect(), because a connect event raised within that call sets it to 1; the
    // wait is then skipped, as a quit() before exec() would not end it.
    state.Connected = 0;
    m_phase = Phase::Connecting;
    if (const std::int16_t refused = m_socket.Connect()) {
        m_phase = Phase::Idle;
        m_form.setMessage(QStringLiteral("Winsock error ") + QString::number(refused));
        return;
    }
    // Let the event loop run until the connection stands, fails, or the
    // start is called off; waiting for events, not polling.
    if (state.Connected == 0 && m_phase == Phase::Connecting) {
        QEventLoop wait;
        // A QPointer, so it becomes null by itself when the local loop goes out of scope.
        m_wait = &wait;
        wait.exec();
    }
    if (start != m_start || m_phase != Phase::Connecting || state.Connected == 0)
        return;

    m_form.setMessage(QStringLiteral("Connected!"));
    state.Request = ModbusTcpRequest();
    state.Reply = ModbusTcpReplyTemplate();
    state.ReplyLen = static_cast<std::int16_t>(state.Reply.size());
    m_form.setMessage(QStringLiteral("Please wait..."));
    // The window opens only here, so the time spent connecting is not measured.
    state.StartTick = m_form.ticks().GetTickCount();
    state.EndTick = TickAfter(state.StartTick, MeasureWindowMs);
    m_phase = Phase::Measuring;
    m_socket.SendData(state.Request);
}

void WinsockTest::Winsock1_Connect() {
    // The phase stays Connecting here; run() moves it on after the wait, once it has prepared the
    // frames.
    m_form.state().Connected = 1;
    m_socket.GetData();
    if (m_wait)
        m_wait->quit();
}

void WinsockTest::Winsock1_DataArrival(std::int32_t bytesTotal) {
    if (m_phase != Phase::Measuring)
        return;
    TestState& state = m_form.state();
    if (bytesTotal != state.ReplyLen) {
        m_form.messageBox(QStringLiteral("Error! Received ") + QString::number(bytesTotal) +
                          QStringLiteral(" bytes"));
        return;
    }
    m_socket.GetData();
    const std::int32_t now = m_form.ticks().GetTickCount();
    ++state.Count;
    // The reply is counted before the time is checked, so the one that ends the run is included,
    // and the same `now` goes to the report. The first reply makes Count 1, and the second request
    // carries identifier 1.
    if (!RunIsOver(state, now)) {
        SetTransactionId(state.Request, state.Count);
        m_socket.SendData(state.Request);
        return;
    }
    m_phase = Phase::Idle;
    m_socket.Close();
    ReportResult(state, now, *m_form.Text1);
}

void WinsockTest::Winsock1_Close() {
    // Shown, so that a run does not seem to go on with "Please wait..." after
    // the module hung up; a reset is an error of its own (10054).
    m_form.setMessage(QStringLiteral("Connection closed by the module"));
    // The phase is tested before it is set to Idle, since only a pending connection has a wait to
    // end.
    if (m_phase == Phase::Connecting && m_wait)
        m_wait->quit();
    m_phase = Phase::Idle;
}

void WinsockTest::Winsock1_Error(std::int16_t number) {
    m_form.setMessage(QStringLiteral("Winsock error ") + QString::number(number));
    // A failed attempt ends the wait for the connection; during a run the
    // error is only shown.
    if (m_phase == Phase::Connecting) {
        m_phase = Phase::Idle;
        if (m_wait)
            m_wait->quit();
    }
}
