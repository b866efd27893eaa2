// SPDX-License-Identifier: GPL-3.0-or-later
#include "SocketControl.h"

#include <cerrno>

// Turns calls on the control into calls on the transport it owns, and the transport's signals into
// the control's events. A connection made or closed by the peer passes straight from signal to
// signal, while a failure is first given a number by the two tables below. Received bytes are
// announced as a total and stay in the transport until GetData moves them into m_data, which the
// returned view points into. The announcing loop and GetData share m_announced, which Connect and
// Close also reset.
SocketControl::SocketControl(std::unique_ptr<SocketTransport> transport, QObject* parent)
    : QObject(parent), m_transport(std::move(transport)) {
    m_data.reserve(256);
    connect(m_transport.get(), &SocketTransport::connected, this, &SocketControl::ConnectEvent);
    connect(m_transport.get(), &SocketTransport::failed, this, &SocketControl::onFailed);
    connect(m_transport.get(), &SocketTransport::closedByPeer, this, &SocketControl::CloseEvent);
    connect(m_transport.get(), &SocketTransport::received, this, &SocketControl::onReceived);
}

namespace {

std::int16_t numberOfSystemError(int error) {
    switch (error) {
    case ECONNRESET:
    case EPIPE:
        return SocketError::ConnectionReset;
    case ETIMEDOUT:
        return SocketError::TimedOut;
    case ECONNREFUSED:
        return SocketError::ConnectionRefused;
    case EHOSTUNREACH:
    case ENETUNREACH:
        return SocketError::HostUnreachable;
    case ENOBUFS:
    case ENOMEM:
        return SocketError::NoBufferSpace;
    default:
        return SocketError::Unknown;
    }
}

std::int16_t numberOfSocketError(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return SocketError::ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return SocketError::ConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return SocketError::HostNotFound;
    case QAbstractSocket::SocketAccessError:
        return SocketError::AccessDenied;
    case QAbstractSocket::SocketResourceError:
        return SocketError::NoBufferSpace;
    case QAbstractSocket::SocketTimeoutError:
        return SocketError::TimedOut;
    case QAbstractSocket::DatagramTooLargeError:
        return SocketError::MessageTooLarge;
    case QAbstractSocket::NetworkError:
        return SocketError::HostUnreachable;
    case QAbstractSocket::AddressInUseError:
        return SocketError::AddressInUse;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return SocketError::Unsupported;
    default:
        return SocketError::Unknown;
    }
}

} // namespace

std::int16_t SocketControl::errorNumber(const TransportFailure& failure) {
    // A system error, when set, decides alone: ECONNRESET beside UnknownSocketError gives 10054,
    // not 10004.
    return failure.systemError != 0 ? numberOfSystemError(failure.systemError)
                                    : numberOfSocketError(failure.socketError);
}

void SocketControl::onFailed(const TransportFailure& failure) {
    emit Error(errorNumber(failure), failure.description);
}

SocketControl::~SocketControl() {
    m_transport->close();
}

std::int16_t SocketControl::Connect() {
    // Comes before the checks, so a call refused for its port or host has still ended the earlier
    // connection.
    m_transport->close();
    m_announced = 0;
    // Checked at full width, since the cast below would turn 65537 into port 1.
    if (m_port < 1 || m_port > 65535)
        return SocketError::InvalidPropertyValue;
    if (m_host.isEmpty())
        return SocketError::HostNotFound;
    m_transport->connectTo(m_host, static_cast<std::uint16_t>(m_port));
    return 0;
}

void SocketControl::SendData(QByteArrayView bytes) {
    // Without a connection the bytes are dropped, and no event tells of it.
    if (!m_transport->isConnected())
        return;
    m_transport->send(bytes);
}

QByteArrayView SocketControl::GetData() {
    const qint64 n = m_transport->bytesWaiting();
    m_data.resize(n);
    const qint64 got = m_transport->take(m_data.data(), n);
    // Cut to what was really taken; a negative result gives an empty view.
    m_data.resize(std::max<qint64>(got, 0));
    // Counting starts anew: if 100 announced bytes were taken and this stayed at 100, 40 new ones
    // would raise no event.
    m_announced = 0;
    return m_data;
}

qint64 SocketControl::BytesToSend() const {
    return m_transport->bytesToSend();
}

void SocketControl::Close() {
    m_transport->close();
    m_announced = 0;
}

void SocketControl::onReceived() {
    // The socket does not announce bytes that arrive while a handler of its
    // announcement is still running (say, inside a message box's event
    // loop). So after each handler, look again, and announce what came in
    // meanwhile; bytes that were announced and left waiting are not
    // announced again until more arrive.
    if (m_dispatching)
        return;
    m_dispatching = true;
    // With 10 bytes announced and left waiting, 5 more arriving in the handler make 15 > 10, so a
    // second event reports 15.
    while (m_transport->bytesWaiting() > m_announced) {
        m_announced = m_transport->bytesWaiting();
        // Only the reported number is capped; m_announced keeps the full count for the comparison.
        emit DataArrival(static_cast<std::int32_t>(std::min<qint64>(m_announced, INT32_MAX)));
    }
    m_dispatching = false;
}
