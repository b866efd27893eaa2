#include "TcpTransport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

TcpTransport::TcpTransport(HostLookup& lookup, int connectTimeoutMs, QObject* parent)
    : SocketTransport(parent), m_lookup(lookup) {
    m_connectTimeout.setSingleShot(true);
    m_connectTimeout.setInterval(connectTimeoutMs);
    connect(&m_connectTimeout, &QTimer::timeout, this, &TcpTransport::onConnectTimeout);
    connect(&m_socket, &QTcpSocket::connected, this, &TcpTransport::onConnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpTransport::onSocketError);
}

TcpTransport::~TcpTransport() {
    releaseWatch();
    m_socket.abort();
}

std::int16_t TcpTransport::ErrorNumber(QAbstractSocket::SocketError error) {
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

void TcpTransport::connectTo(const QString& host, std::uint16_t port) {
    close();
    m_port = port;
    m_connectTimeout.start();
    // The host text as given: a blank around a name makes another name.
    m_lookup.lookup(host, this, [this, attempt = m_attempt](const QList<QHostAddress>& found) {
        if (attempt != m_attempt)
            return;
        if (found.isEmpty()) {
            m_connectTimeout.stop();
            emit failed(SocketError::HostNotFound, QStringLiteral("Host not found"));
            return;
        }
        m_addresses = found;
        m_nextAddress = 0;
        connectToNextAddress();
    });
}

void TcpTransport::connectToNextAddress() {
    m_socket.abort();
    m_socket.connectToHost(m_addresses[m_nextAddress++], m_port);
}

void TcpTransport::close() {
    ++m_attempt;
    m_connectTimeout.stop();
    m_addresses.clear();
    releaseWatch();
    m_socket.abort();
}

void TcpTransport::onConnected() {
    m_connectTimeout.stop();
    m_addresses.clear();
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    watchConnection();
    emit connected();
}

void TcpTransport::onSocketError(QAbstractSocket::SocketError error) {
    // A host has several addresses when it has an IPv6 and an IPv4 one;
    // the next is tried before the attempt counts as failed.
    if (m_nextAddress < m_addresses.size() && m_socket.state() != QAbstractSocket::ConnectedState) {
        connectToNextAddress();
        return;
    }
    m_connectTimeout.stop();
    m_addresses.clear();
    const bool orderly = error == QAbstractSocket::RemoteHostClosedError && peerClosedInOrder();
    releaseWatch();
    if (orderly)
        emit closedByPeer();
    else
        emit failed(ErrorNumber(error), m_socket.errorString());
}

void TcpTransport::onConnectTimeout() {
    if (isConnected())
        return;
    close();
    emit failed(SocketError::TimedOut, QStringLiteral("Connection timed out"));
}

void TcpTransport::watchConnection() {
    releaseWatch();
    m_watch = ::fcntl(static_cast<int>(m_socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
}

bool TcpTransport::peerClosedInOrder() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    // After the peer's FIN the connection waits for our close; after a
    // reset it is closed already.
    return m_watch >= 0 && ::getsockopt(m_watch, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state == TCP_CLOSE_WAIT;
}

void TcpTransport::releaseWatch() {
    if (m_watch >= 0)
        ::close(m_watch);
    m_watch = -1;
}
