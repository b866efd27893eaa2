// SPDX-License-Identifier: GPL-3.0-or-later
#include "SocketEngine.h"

#include "SocketFailure.h"
#include "measure/Measurement.h"
#include "measure/RunView.h"
#include "platform/SocketControl.h"
#include "settings/Constants.h"

SocketEngine::SocketEngine(SocketControl& socket, Measurement& measurement, ReplyRule& rule,
                           RunView& view, QObject* parent)
    : QObject(parent), m_socket(socket), m_measurement(measurement), m_view(view),
      m_loop(measurement, rule, m_protocol, *this, view) {
    connect(&m_socket, &SocketControl::ConnectEvent, this, &SocketEngine::onConnect);
    connect(&m_socket, &SocketControl::DataArrival, this, &SocketEngine::onDataArrival);
    connect(&m_socket, &SocketControl::CloseEvent, this, &SocketEngine::onClose);
    connect(&m_socket, &SocketControl::Error, this, &SocketEngine::onError);
}

void SocketEngine::stop() {
    if (m_phase == Phase::Idle)
        return;
    m_phase = Phase::Idle;
    m_loop.stop();
    m_socket.Close();
}

void SocketEngine::interrupt() {
    if (m_phase == Phase::Measuring)
        m_loop.interrupt();
    else if (m_phase == Phase::Connecting)
        failAttempt(RunEnd::failure(RunEnd::Kind::Interrupted, QStringLiteral("interrupted")));
}

void SocketEngine::start(const SocketRun& run) {
    m_measurement.clear();
    m_protocol = ModbusTcpExchange(run.modbus);
    m_socket.setRemoteHost(run.host);
    m_socket.setRemotePort(run.port);
    m_view.showMessage(QStringLiteral("Connecting with ") + run.host);
    m_phase = Phase::Connecting;
    if (const std::int16_t refused = m_socket.Connect())
        failAttempt(SocketFailure(refused, QString()));
}

void SocketEngine::failAttempt(RunEnd failure) {
    m_phase = Phase::Idle;
    m_socket.Close();
    m_view.runEnded(failure);
}

void SocketEngine::onConnect() {
    m_socket.GetData();
    if (m_phase != Phase::Connecting)
        return;
    m_view.showMessage(QStringLiteral("Connected!"));
    m_view.showMessage(PleaseWaitText);
    // Taken once the connection stands, right before the first request.
    m_phase = Phase::Measuring;
    m_loop.begin();
}

void SocketEngine::onDataArrival() {
    if (m_phase == Phase::Measuring)
        m_loop.received(m_socket.GetData());
}

void SocketEngine::onClose() {
    // Shown, so that a run does not seem to go on with "Please wait..." after
    // the module hung up; a reset is an error of its own (10054).
    const QString text = QStringLiteral("Connection closed by the module");
    if (m_phase == Phase::Measuring)
        m_loop.fail(RunEnd::Kind::ClosedByPeer, text);
    else if (m_phase == Phase::Connecting)
        failAttempt(RunEnd::failure(RunEnd::Kind::ClosedByPeer, text));
}

void SocketEngine::onError(std::int16_t number, const QString& description) {
    if (m_phase == Phase::Measuring) {
        const RunEnd failure = SocketFailure(number, description);
        m_loop.fail(failure.kind, failure.message, failure.code, failure.reason);
    } else if (m_phase == Phase::Connecting) {
        failAttempt(SocketFailure(number, description));
    }
}

void SocketEngine::sendRequest(QByteArrayView request) {
    m_socket.SendData(request);
}

void SocketEngine::discardInput() {
    m_socket.GetData();
}

void SocketEngine::closeLine() {
    m_phase = Phase::Idle;
    m_socket.Close();
}
