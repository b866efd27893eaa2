// SPDX-License-Identifier: GPL-3.0-or-later
#include "GatewayScanner.h"

#include "platform/SocketControl.h"
#include "platform/TickCounter.h"
#include "tcp/ModbusTcpFrames.h"
#include "tcp/SocketFailure.h"

namespace {

// Exceptions by which a gateway says that the unit is not behind it: no
// path to it, or it did not answer.
bool gatewaySaysAbsent(std::uint8_t code) {
    return code == 10 || code == 11;
}

// Why the connection could not be had, in words.
QString connectionFailure(std::int16_t number, const QString& description) {
    // The known kinds get fixed words; for the rest the socket's own description is used, or the
    // number when it is empty.
    switch (SocketFailure(number, description).kind) {
    case RunEnd::Kind::Refused:
        return QStringLiteral("connection refused");
    case RunEnd::Kind::NotAnswered:
        return QStringLiteral("the host did not answer");
    case RunEnd::Kind::HostNotFound:
        return QStringLiteral("host not found");
    case RunEnd::Kind::Reset:
        return QStringLiteral("connection reset");
    default:
        return description.isEmpty() ? QStringLiteral("socket error %1").arg(number) : description;
    }
}

} // namespace

GatewayScanner::GatewayScanner(SocketControl& socket, NanoClock& clock, ScanView& view,
                               QObject* parent)
    : QObject(parent), m_socket(socket), m_clock(clock), m_view(view) {
    connect(&m_socket, &SocketControl::ConnectEvent, this, &GatewayScanner::onConnect);
    connect(&m_socket, &SocketControl::DataArrival, this, &GatewayScanner::onData);
    connect(&m_socket, &SocketControl::CloseEvent, this, &GatewayScanner::onClose);
    connect(&m_socket, &SocketControl::Error, this, &GatewayScanner::onError);
    connect(&m_timer, &KernelTimer::timeout, this, &GatewayScanner::onTimer);
}

// The transaction number is not reset with the rest, so it runs on from scan to scan. m_running is
// set before connecting because the event handlers do nothing without it.
void GatewayScanner::start(const SocketScan& scan) {
    m_scan = scan;
    m_result = ScanResult();
    m_index = 0;
    m_askedAgain = false;
    m_running = true;
    m_startNs = m_clock.nowNs();
    m_socket.setRemoteHost(scan.host);
    m_socket.setRemotePort(scan.port);
    connectAgain();
}

// m_index is left alone, so the scan resumes where it stood. Bytes of a half-received frame are
// dropped, since they would shift the start of the first reply on the new connection.
void GatewayScanner::connectAgain() {
    m_connected = false;
    m_waiting = false;
    m_received.clear();
    if (const std::int16_t refused = m_socket.Connect())
        finish(connectionFailure(refused, QString()));
}

void GatewayScanner::onConnect() {
    if (!m_running)
        return;
    m_connected = true;
    sendTry();
}

void GatewayScanner::sendTry() {
    // The scan ends here after the last unit; an empty unit list also ends here, once the
    // connection is made.
    if (m_index >= m_scan.units.size()) {
        finish();
        return;
    }
    ScanTry trying;
    trying.unit = m_scan.units[m_index];
    m_view.progress(trying, m_index, m_scan.units.size(), m_result.found.size());
    m_request = ModbusRequest();
    m_request.unit = trying.unit;
    m_frame = ModbusTcpRequest(m_request);
    SetTransactionId(m_frame, ++m_transaction);
    // Set before sending, as onData reads frames only while a request is waiting.
    m_waiting = true;
    // A unit asked a second time after a close counts as another try.
    ++m_result.tries;
    m_sentNs = m_clock.nowNs();
    m_socket.SendData(m_frame);
    m_timer.start(m_scan.timeoutMs);
}

void GatewayScanner::next() {
    m_waiting = false;
    m_timer.stop();
    ++m_index;
    m_askedAgain = false;
    sendTry();
}

void GatewayScanner::onData() {
    if (!m_running)
        return;
    const QByteArrayView bytes = m_socket.GetData();
    m_received.append(bytes.data(), bytes.size());
    // next() sends the following request and sets m_waiting again, so bytes left over are looked
    // at against that one. After the last unit it stays false and the loop ends.
    while (m_waiting) {
        const qsizetype length = ModbusTcpFrameLength(m_received);
        // A reply may come in pieces: with 5 of 9 bytes here, they are kept until the next arrival
        // completes the frame.
        if (length == 0 || length > m_received.size())
            return;
        ScanAnswer answer;
        answer.tried.unit = m_request.unit;
        answer.responseNs = m_clock.nowNs() - m_sentNs;
        if (length < 0) { // not Modbus/TCP at all: all of it is thrown away
            answer.fault = ReplyFault::Header;
            answer.bytes = m_received.size();
            m_received.clear();
            m_result.garbled.push_back(answer);
            next();
            return;
        }
        const QByteArrayView frame = QByteArrayView(m_received).first(length);
        // The transaction id is the first two bytes. If request 7 timed out and 8 is waiting, a
        // late reply 7 is removed and the loop goes on to a reply 8 behind it.
        if (frame.first(2) != QByteArrayView(m_frame).first(2)) {
            m_received.remove(0, length); // an earlier request's, after its time-out
            continue;
        }
        // The frame is a view into m_received, so it must be checked before its bytes are removed.
        const ModbusReplyCheck check = CheckModbusTcpReply(frame, m_frame, m_request);
        answer.bytes = length;
        m_received.remove(0, length);
        if (check.fault == ReplyFault::Exception) {
            // Exception 2 lists the unit as found, since something answered for it; 10 and 11 put
            // it in neither list.
            if (!gatewaySaysAbsent(check.exceptionCode)) {
                answer.exceptionCode = check.exceptionCode;
                m_result.found.push_back(answer);
            }
        } else if (check.fault == ReplyFault::None) {
            m_result.found.push_back(answer);
        } else {
            answer.fault = check.fault;
            m_result.garbled.push_back(answer);
        }
        next();
    }
}

// A silent unit is simply passed over; the connection stays open for the next request.
void GatewayScanner::onTimer() {
    if (m_running && m_waiting)
        next();
}

void GatewayScanner::onClose() {
    if (!m_running)
        return;
    if (!m_connected) {
        finish(QStringLiteral("the server closed the connection at once"));
        return;
    }
    // Closed on this unit: it is asked once more on a new connection (the
    // server may have gone down for a moment); closed on again, it is
    // listed as such, and the next one is asked on a new connection.
    m_timer.stop();
    // If unit 5 is closed on, m_askedAgain is set and onConnect sends to unit 5 again; a second
    // close puts 5 in closedOn and moves the index on.
    if (m_waiting && m_index < m_scan.units.size()) {
        if (m_askedAgain) {
            m_result.closedOn.push_back(m_scan.units[m_index]);
            ++m_index;
            m_askedAgain = false;
        } else {
            m_askedAgain = true;
        }
    }
    m_socket.Close();
    connectAgain();
}

void GatewayScanner::onError(std::int16_t number, const QString& description) {
    if (!m_running)
        return;
    // A reset on a standing connection is handled like a close, with the same second attempt.
    // Before the connection stands, it ends the scan as a failure.
    if (m_connected && number == SocketError::ConnectionReset) {
        onClose();
        return;
    }
    finish(connectionFailure(number, description));
}

void GatewayScanner::interrupt() {
    if (!m_running)
        return;
    // Set before finish(), which hands the result to the view.
    m_result.interrupted = true;
    finish();
}

// m_running is cleared first, so events raised by closing the socket are ignored. No failure text
// means that the scan ran to its end or was interrupted. The view is told last, when the result is
// complete.
void GatewayScanner::finish(std::optional<QString> failure) {
    m_running = false;
    m_timer.stop();
    m_socket.Close();
    m_result.failure = std::move(failure);
    m_result.elapsedNs = m_clock.nowNs() - m_startNs;
    m_view.scanEnded(m_result);
}
