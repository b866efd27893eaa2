#include "SocketControl.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

SocketControl::SocketControl(HostLookup& lookup, QObject* parent)
    : QObject(parent), m_lookup(lookup) {
    m_data.reserve(256);
    m_connectTimeout.setSingleShot(true);
    m_connectTimeout.setInterval(20000);
    connect(&m_connectTimeout, &QTimer::timeout, this, &SocketControl::onConnectTimeout);
    connect(&m_socket, &QTcpSocket::connected, this, &SocketControl::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &SocketControl::onReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &SocketControl::onSocketError);
}

SocketControl::~SocketControl() {
    releaseWatch();
    m_socket.abort();
}

void SocketControl::attachStream(QIODevice* stream) {
    m_socket.abort();
    m_stream = stream;
    connect(stream, &QIODevice::readyRead, this, &SocketControl::onReadyRead);
}

std::int16_t SocketControl::ErrorNumber(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return sckConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return sckConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return sckHostNotFound;
    case QAbstractSocket::SocketAccessError:
        return sckAccessDenied;
    case QAbstractSocket::SocketResourceError:
        return sckNoBufferSpace;
    case QAbstractSocket::SocketTimeoutError:
        return sckTimedOut;
    case QAbstractSocket::DatagramTooLargeError:
        return sckMessageTooLarge;
    case QAbstractSocket::NetworkError:
        return sckHostUnreachable;
    case QAbstractSocket::AddressInUseError:
        return sckAddressInUse;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return sckUnsupported;
    default:
        return sckUnknown;
    }
}

std::int16_t SocketControl::Connect() {
    releaseWatch();
    m_socket.abort();
    ++m_attempt;
    m_announced = 0;
    if (m_protocol != sckTCPProtocol)
        return sckUnsupported;
    if (m_port < 1 || m_port > 65535)
        return sckInvalidPropertyValue;
    if (m_host.isEmpty())
        return sckHostNotFound;
    if (m_stream != &m_socket) {
        m_stream->close();
        m_stream->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        QMetaObject::invokeMethod(this, &SocketControl::ConnectEvent, Qt::QueuedConnection);
        return 0;
    }
    m_connectTimeout.start();
    // The host text as typed: a blank around a name makes another name.
    m_lookup.lookup(m_host, this, [this, attempt = m_attempt](const QList<QHostAddress>& found) {
        if (attempt != m_attempt)
            return;
        if (found.isEmpty()) {
            m_connectTimeout.stop();
            emit Error(sckHostNotFound, QStringLiteral("Host not found"));
            return;
        }
        m_addresses = found;
        m_nextAddress = 0;
        connectToNextAddress();
    });
    return 0;
}

void SocketControl::connectToNextAddress() {
    m_socket.abort();
    m_socket.connectToHost(m_addresses[m_nextAddress++], static_cast<quint16>(m_port));
}

void SocketControl::onConnected() {
    m_connectTimeout.stop();
    m_addresses.clear();
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    watchConnection();
    emit ConnectEvent();
}

void SocketControl::watchConnection() {
    releaseWatch();
    m_watch = ::fcntl(static_cast<int>(m_socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
}

bool SocketControl::peerClosedInOrder() const {
    tcp_info info{};
    socklen_t size = sizeof info;
    // After the peer's FIN the connection waits for our close; after a
    // reset it is closed already.
    return m_watch >= 0 && ::getsockopt(m_watch, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
           info.tcpi_state == TCP_CLOSE_WAIT;
}

void SocketControl::releaseWatch() {
    if (m_watch >= 0)
        ::close(m_watch);
    m_watch = -1;
}

void SocketControl::SendData(QByteArrayView bytes) {
    if (!isConnected())
        return;
    m_stream->write(bytes.data(), bytes.size());
    // A write only queues until control returns to the event loop; send now.
    if (m_stream == &m_socket)
        m_socket.flush();
}

QByteArrayView SocketControl::GetData() {
    const qint64 n = m_stream->bytesAvailable();
    m_data.resize(n);
    const qint64 got = m_stream->read(m_data.data(), n);
    m_data.resize(std::max<qint64>(got, 0));
    m_announced = 0;
    return m_data;
}

void SocketControl::Close() {
    ++m_attempt;
    m_connectTimeout.stop();
    m_addresses.clear();
    releaseWatch();
    m_socket.abort();
    if (m_stream != &m_socket)
        m_stream->close();
    m_announced = 0;
}

void SocketControl::onReadyRead() {
    // The socket does not announce bytes that arrive while a handler of its
    // announcement is still running (say, inside a message box's event
    // loop). So after each handler, look again, and announce what came in
    // meanwhile; bytes that were announced and left waiting are not
    // announced again until more arrive.
    if (m_dispatching)
        return;
    m_dispatching = true;
    while (m_stream->bytesAvailable() > m_announced) {
        m_announced = m_stream->bytesAvailable();
        emit DataArrival(static_cast<std::int32_t>(std::min<qint64>(m_announced, INT32_MAX)));
    }
    m_dispatching = false;
}

void SocketControl::onSocketError(QAbstractSocket::SocketError error) {
    // A host has several addresses when it has an IPv6 and an IPv4 one;
    // the next is tried before the attempt counts as failed.
    if (!m_addresses.isEmpty() && m_nextAddress < m_addresses.size() &&
        m_socket.state() != QAbstractSocket::ConnectedState) {
        connectToNextAddress();
        return;
    }
    m_connectTimeout.stop();
    m_addresses.clear();
    const bool orderly = error == QAbstractSocket::RemoteHostClosedError && peerClosedInOrder();
    releaseWatch();
    if (orderly)
        emit CloseEvent();
    else
        emit Error(ErrorNumber(error), m_socket.errorString());
}

void SocketControl::onConnectTimeout() {
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        return;
    ++m_attempt;
    m_addresses.clear();
    m_socket.abort();
    emit Error(sckTimedOut, QStringLiteral("Connection timed out"));
}
