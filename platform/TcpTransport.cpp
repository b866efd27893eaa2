// SPDX-License-Identifier: GPL-3.0-or-later
#include "TcpTransport.h"

#include <QMetaObject>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What a reply or a burst of replies may fill before reading waits for the
// bytes to be taken.
constexpr qsizetype ReceiveRoom = 64 * 1024;

} // namespace

TcpTransport::TcpTransport(HostLookup& lookup, Readiness& readiness, int connectTimeoutMs,
                           WireTap& tap, QObject* parent)
    : SocketTransport(parent), m_lookup(lookup), m_readiness(readiness), m_tap(tap) {
    m_in.reserve(ReceiveRoom);
    m_out.reserve(256);
    m_connectTimeout.setSingleShot(true);
    // To the millisecond: a coarse timer may fire up to 5% early or late.
    m_connectTimeout.setTimerType(Qt::PreciseTimer);
    m_connectTimeout.setInterval(connectTimeoutMs);
    connect(&m_connectTimeout, &QTimer::timeout, this, &TcpTransport::onConnectTimeout);
    connect(&m_socket, &QTcpSocket::connected, this, &TcpTransport::onConnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpTransport::onSocketError);
}

TcpTransport::~TcpTransport() {
    close();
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
            emit failed({QAbstractSocket::HostNotFoundError, 0, QStringLiteral("Host not found")});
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

void TcpTransport::onConnected() {
    m_connectTimeout.stop();
    m_addresses.clear();
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Taken over once Qt's socket has finished announcing the connection.
    QMetaObject::invokeMethod(
        this,
        [this, attempt = m_attempt] {
            if (attempt == m_attempt)
                takeOver();
        },
        Qt::QueuedConnection);
}

void TcpTransport::takeOver() {
    // The connection is ours from here on; Qt's socket lets go of its
    // descriptor, which closes nothing while ours stands. What it read
    // meanwhile is kept.
    m_fd = ::fcntl(static_cast<int>(m_socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    m_in = m_socket.readAll();
    m_in.reserve(ReceiveRoom);
    m_socket.abort();
    if (m_fd < 0) {
        emit failed({QAbstractSocket::SocketResourceError, 0,
                     QString::fromLocal8Bit(std::strerror(errno))});
        return;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    if (!m_readiness.watch(m_fd, *this)) {
        const int error = errno;
        ::close(m_fd);
        m_fd = -1;
        emit failed({QAbstractSocket::SocketResourceError, 0,
                     QString::fromLocal8Bit(std::strerror(error))});
        return;
    }
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &localSize);
    ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &peerSize);
    m_tapped = m_tap.opened(local, peer);
    if (!m_in.isEmpty())
        m_tap.received(m_tapped, m_in.constData(), static_cast<std::size_t>(m_in.size()));
    m_reading = true;
    m_writing = false;
    emit connected();
}

void TcpTransport::onSocketError(QAbstractSocket::SocketError error) {
    if (m_fd >= 0)
        return; // Qt's socket let go of a standing connection; not a failure
    // A host has several addresses when it has an IPv6 and an IPv4 one;
    // the next is tried before the attempt counts as failed.
    if (m_nextAddress < m_addresses.size()) {
        connectToNextAddress();
        return;
    }
    m_connectTimeout.stop();
    m_addresses.clear();
    emit failed({error, 0, m_socket.errorString()});
}

void TcpTransport::onConnectTimeout() {
    if (isConnected())
        return;
    close();
    emit failed({QAbstractSocket::SocketTimeoutError, ETIMEDOUT,
                 QStringLiteral("connection not answered within %1 s")
                     .arg(m_connectTimeout.interval() / 1000.0)});
}

void TcpTransport::close() {
    ++m_attempt;
    m_connectTimeout.stop();
    m_addresses.clear();
    m_socket.abort();
    release();
}

void TcpTransport::watchFor(bool reading, bool writing) {
    if (reading == m_reading && writing == m_writing)
        return;
    m_reading = reading;
    m_writing = writing;
    m_readiness.setInterest(m_fd, *this, reading, writing);
}

void TcpTransport::release() {
    if (m_fd >= 0) {
        m_readiness.unwatch(m_fd, *this);
        ::close(m_fd);
        m_tap.closed(m_tapped);
    }
    m_fd = -1;
    m_reading = m_writing = false;
    m_in.resize(0);
    m_out.resize(0);
}

void TcpTransport::fail(int error) {
    const std::uint64_t attempt = ++m_attempt;
    release();
    QMetaObject::invokeMethod(
        this,
        [this, attempt, error] {
            if (attempt != m_attempt)
                return;
            if (error == 0)
                emit closedByPeer();
            else
                emit failed({QAbstractSocket::UnknownSocketError, error,
                             QString::fromLocal8Bit(std::strerror(error))});
        },
        Qt::QueuedConnection);
}

void TcpTransport::onReadable() {
    const qsizetype room = ReceiveRoom - m_in.size();
    if (room <= 0) {
        // Full: the bytes wait to be taken before more are read.
        watchFor(false, m_writing);
        return;
    }
    const qsizetype had = m_in.size();
    m_in.resize(had + room);
    const ssize_t n = ::recv(m_fd, m_in.data() + had, static_cast<std::size_t>(room), 0);
    m_in.resize(had + std::max<ssize_t>(n, 0));
    if (n > 0) {
        m_tap.received(m_tapped, m_in.constData() + had, static_cast<std::size_t>(n));
        emit received();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // End of stream: the peer closed in order; else the connection broke.
    fail(n == 0 ? 0 : errno);
}

qint64 TcpTransport::take(char* into, qint64 max) {
    const qsizetype n = std::min<qsizetype>(max, m_in.size());
    std::memcpy(into, m_in.constData(), static_cast<std::size_t>(n));
    m_in.remove(0, n);
    if (m_fd >= 0 && !m_reading)
        watchFor(true, m_writing);
    return n;
}

void TcpTransport::send(QByteArrayView bytes) {
    if (m_fd < 0)
        return;
    if (!m_out.isEmpty()) {
        // Behind bytes that still wait: in order.
        m_out.append(bytes.data(), bytes.size());
        return;
    }
    const ssize_t n = ::send(m_fd, bytes.data(), static_cast<std::size_t>(bytes.size()),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0)
        m_tap.sent(m_tapped, bytes.data(), static_cast<std::size_t>(n));
    if (n == bytes.size())
        return;
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        fail(errno);
        return;
    }
    // The connection took part of it or none: the rest goes once it can.
    m_out.append(bytes.data() + std::max<ssize_t>(n, 0), bytes.size() - std::max<ssize_t>(n, 0));
    watchFor(m_reading, true);
}

void TcpTransport::onWritable() {
    sendQueued();
}

void TcpTransport::sendQueued() {
    const ssize_t n = ::send(m_fd, m_out.constData(), static_cast<std::size_t>(m_out.size()),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR)
            fail(errno);
        return;
    }
    m_tap.sent(m_tapped, m_out.constData(), static_cast<std::size_t>(n));
    m_out.remove(0, n);
    if (m_out.isEmpty())
        watchFor(m_reading, false);
}
