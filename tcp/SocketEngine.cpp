#include "SocketEngine.h"

#include "ModbusTcpFrames.h"
#include "measure/Measurement.h"
#include "measure/RunView.h"
#include "platform/SocketControl.h"
#include "settings/Constants.h"

#include <algorithm>

namespace {

// Transaction identifiers of timed-out requests that a late reply is
// recognised by.
constexpr qsizetype LateIdsKept = 64;

QString socketErrorText(std::int16_t number) {
    return QStringLiteral("Winsock error ") + QString::number(number);
}

} // namespace

SocketEngine::SocketEngine(SocketControl& socket, TickCounter& ticks, TestState& state,
                           RunView& view, ExchangeRecorder* recorder, QObject* parent)
    : QObject(parent), m_socket(socket), m_ticks(ticks), m_state(state), m_view(view),
      m_recorder(recorder), m_timeout(recorder, [this] { onTimeout(); }) {
    // Room for a few replies, so that reading them allocates nothing.
    m_received.reserve(1024);
    m_lateIds.fill(0, 2 * LateIdsKept);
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
    m_timeout.stop();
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
        m_view.runStopped();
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
    if (m_recorder) {
        m_recorder->begin();
        m_received.resize(0);
        m_lateCount = 0;
        m_requestsSent = 0;
        sendNext();
        m_timeout.start();
        return;
    }
    m_socket.SendData(m_state.Request);
}

void SocketEngine::onDataArrival(std::int32_t bytesTotal) {
    if (m_phase != Phase::Measuring)
        return;
    if (m_recorder) {
        takeCheckedReply();
        return;
    }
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
    m_timeout.stop();
    m_view.runStopped();
}

void SocketEngine::onError(std::int16_t number) {
    m_view.showMessage(socketErrorText(number));
    // A failed attempt ends the connection's wait; during a run the error is
    // only shown.
    if (m_phase == Phase::Connecting)
        m_phase = Phase::Idle;
    m_view.runStopped();
}

void SocketEngine::sendNext() {
    // Each request of a recorded run has an identifier of its own, so that
    // the reply to one that timed out is not taken for the current one's.
    SetTransactionId(m_state.Request, m_requestsSent++);
    m_socket.SendData(m_state.Request);
}

void SocketEngine::finish(const RunResult& result) {
    m_phase = Phase::Idle;
    m_timeout.stop();
    m_socket.Close();
    m_view.resultReady(result);
}

void SocketEngine::takeCheckedReply() {
    m_received.append(m_socket.GetData());
    TcpReplyScan scan;
    for (;;) {
        scan = ScanModbusTcpReply(m_received, m_state.Request,
                                  QByteArrayView(m_lateIds).first(2 * m_lateCount));
        if (scan.kind != TcpReplyScan::Kind::Late)
            break;
        m_received.remove(0, scan.length);
    }
    if (scan.kind == TcpReplyScan::Kind::NeedMore)
        return;
    // What came behind the reply belongs to no request.
    const ReplyFault fault = scan.fault == ReplyFault::None && m_received.size() > scan.length
                                 ? ReplyFault::Length
                                 : scan.fault;
    m_received.resize(0); // keeps the block; clear() would give it back
    m_recorder->exchangeDone(fault);
    if (const auto result = CompleteExchange(m_state, m_ticks))
        finish(*result);
    else if (m_recorder->errorsReached())
        finish(ReportResult(m_state, m_ticks.GetTickCount()));
    else
        sendNext();
}

void SocketEngine::onTimeout() {
    if (m_phase != Phase::Measuring)
        return;
    m_received.resize(0); // what has arrived of the reply is thrown away
    m_socket.GetData();
    const qsizetype slot = m_requestsSent % LateIdsKept;
    m_lateIds[2 * slot] = m_state.Request[0];
    m_lateIds[2 * slot + 1] = m_state.Request[1];
    m_lateCount = std::min(m_lateCount + 1, LateIdsKept);
    m_recorder->timedOut();
    const std::int32_t now = m_ticks.GetTickCount();
    if (m_recorder->errorsReached() || RunIsOver(m_state, now)) {
        finish(ReportResult(m_state, now));
        return;
    }
    sendNext();
    m_timeout.start();
}
