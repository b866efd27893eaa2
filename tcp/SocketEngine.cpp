#include "SocketEngine.h"

#include "ModbusTcpFrames.h"
#include "measure/Measurement.h"
#include "measure/RunView.h"
#include "platform/SocketControl.h"
#include "settings/Constants.h"

namespace {

QString socketErrorText(std::int16_t number) {
    return QStringLiteral("Winsock error ") + QString::number(number);
}

} // namespace

SocketEngine::SocketEngine(SocketControl& socket, TickCounter& ticks, TestState& state,
                           RunView& view, QObject* parent)
    : QObject(parent), m_socket(socket), m_ticks(ticks), m_state(state), m_view(view) {
    connect(&m_socket, &SocketControl::ConnectEvent, this, &SocketEngine::onConnect);
    connect(&m_socket, &SocketControl::DataArrival, this, &SocketEngine::onDataArrival);
    connect(&m_socket, &SocketControl::CloseEvent, this, &SocketEngine::onClose);
    connect(&m_socket, &SocketControl::Error, this,
            [this](std::int16_t number, const QString&) { onError(number); });
}

void SocketEngine::stop() {
    if (m_phase == Phase::Idle)
        return;
    m_phase = Phase::Idle;
    m_socket.Close();
}

void SocketEngine::start(const SocketRun& run) {
    m_state.Count = 0;
    m_state.Ticks = 0;
    m_socket.setRemoteHost(run.host);
    m_socket.setRemotePort(run.port);
    m_view.showMessage(QStringLiteral("Connecting with ") + run.host);
    m_phase = Phase::Connecting;
    if (const std::int16_t refused = m_socket.Connect()) {
        m_phase = Phase::Idle;
        m_view.showMessage(socketErrorText(refused));
    }
}

void SocketEngine::onConnect() {
    m_socket.GetData();
    if (m_phase != Phase::Connecting)
        return;
    m_view.showMessage(QStringLiteral("Connected!"));
    m_state.Request = ModbusTcpRequest();
    m_view.showMessage(PleaseWaitText);
    // Taken once the connection stands, right before the first request.
    BeginMeasure(m_state, m_ticks);
    m_phase = Phase::Measuring;
    m_socket.SendData(m_state.Request);
}

void SocketEngine::onDataArrival(std::int32_t bytesTotal) {
    if (m_phase != Phase::Measuring)
        return;
    if (bytesTotal != ModbusTcpReplyLength) {
        m_view.showBox(QStringLiteral("Error! Received ") + QString::number(bytesTotal) +
                       QStringLiteral(" bytes"));
        return;
    }
    m_socket.GetData();
    if (const auto result = CompleteExchange(m_state, m_ticks)) {
        m_phase = Phase::Idle;
        m_socket.Close();
        m_view.resultReady(*result);
        return;
    }
    SetTransactionId(m_state.Request, m_state.Count);
    m_socket.SendData(m_state.Request);
}

void SocketEngine::onClose() {
    // Shown, so that a run does not seem to go on with "Please wait..." after
    // the module hung up; a reset is an error of its own (10054).
    m_view.showMessage(QStringLiteral("Connection closed by the module"));
    m_phase = Phase::Idle;
}

void SocketEngine::onError(std::int16_t number) {
    m_view.showMessage(socketErrorText(number));
    // A failed attempt ends the connection's wait; during a run the error is
    // only shown.
    if (m_phase == Phase::Connecting)
        m_phase = Phase::Idle;
}
