// SPDX-License-Identifier: GPL-3.0-or-later
#include "TcpTransport.h"

#include <QMetaObject>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What a reply or a burst of replies may fill before reading waits for the
// bytes to be taken.
constexpr qsizetype ReceiveRoom = 64 * 1024;

// Software times of what is received, and of the writes that ask for it
// (WriteStamp), each numbered by its last byte, without a copy of the bytes
// on the error queue.
constexpr int StampFlags = SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE |
                           SOF_TIMESTAMPING_OPT_ID | SOF_TIMESTAMPING_OPT_TSONLY;
constexpr std::uint32_t WriteStamp = SOF_TIMESTAMPING_TX_SOFTWARE;

// Room for the stamps' messages: the times, and with a write's the
// extended error that numbers it.
constexpr std::size_t StampRoom = 256;

std::uint64_t NsOf(const timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

// The software time among the messages that came with a read; 0: none.
std::uint64_t StampOf(msghdr& message) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPING) {
            scm_timestamping times;
            std::memcpy(&times, CMSG_DATA(c), sizeof times);
            return NsOf(times.ts[0]);
        }
    return 0;
}

} // namespace

TcpTransport::TcpTransport(HostLookup& lookup, Readiness& readiness, int connectTimeoutMs,
                           WireTap& tap, KernelStamps* stamps, QObject* parent)
    : SocketTransport(parent), m_lookup(lookup), m_readiness(readiness), m_tap(tap),
      m_stamps(stamps) {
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
    // Before anything is sent, so that the kernel numbers the bytes from 0.
    m_sentBytes = 0;
    m_stamping = m_stamps && ::setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPING, &StampFlags,
                                          sizeof StampFlags) == 0;
    if (m_stamps)
        m_stamps->restart();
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
        if (m_stamping)
            takeLeaving(true); // else its waiting wakes the loop again
        return;
    }
    const qsizetype had = m_in.size();
    m_in.resize(had + room);
    ssize_t n;
    if (m_stamping && m_stamps->awaiting()) {
        iovec into{m_in.data() + had, static_cast<std::size_t>(room)};
        alignas(cmsghdr) char control[StampRoom];
        msghdr message{};
        message.msg_iov = &into;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        n = ::recvmsg(m_fd, &message, 0);
        if (n > 0) {
            m_stamps->arrived(StampOf(message));
            // A write's time not read back yet (a driver that stamps
            // later) is there by now.
            if (!m_stamps->leavingKnown())
                takeLeaving(true);
        }
    } else {
        n = ::recv(m_fd, m_in.data() + had, static_cast<std::size_t>(room), 0);
    }
    m_in.resize(had + std::max<ssize_t>(n, 0));
    if (n > 0) {
        m_tap.received(m_tapped, m_in.constData() + had, static_cast<std::size_t>(n));
        emit received();
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // Woken with nothing to read: a write's time is waiting.
        if (m_stamping)
            takeLeaving(true);
        return;
    }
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
    const bool stamped = m_stamping && m_stamps->stampNext();
    ssize_t n;
    if (stamped) {
        iovec from{const_cast<char*>(bytes.data()), static_cast<std::size_t>(bytes.size())};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof WriteStamp)] = {};
        msghdr message{};
        message.msg_iov = &from;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* asked = CMSG_FIRSTHDR(&message);
        asked->cmsg_level = SOL_SOCKET;
        asked->cmsg_type = SO_TIMESTAMPING;
        asked->cmsg_len = CMSG_LEN(sizeof WriteStamp);
        std::memcpy(CMSG_DATA(asked), &WriteStamp, sizeof WriteStamp);
        n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } else {
        n = ::send(m_fd, bytes.data(), static_cast<std::size_t>(bytes.size()),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    if (n > 0)
        sentOut(bytes.data(), n, stamped);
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
    if (m_stamping)
        takeLeaving(true); // a write's time waiting wakes the loop as an error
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
    sentOut(m_out.constData(), n, false);
    m_out.remove(0, n);
    if (m_out.isEmpty())
        watchFor(m_reading, false);
}

void TcpTransport::sentOut(const char* bytes, ssize_t n, bool stamped) {
    m_tap.sent(m_tapped, bytes, static_cast<std::size_t>(n));
    const std::uint32_t first = m_sentBytes;
    m_sentBytes += static_cast<std::uint32_t>(n);
    if (!m_stamping)
        return;
    m_stamps->written(first, m_sentBytes - 1, stamped);
    if (stamped)
        takeLeaving(false);
}

void TcpTransport::takeLeaving(bool all) {
    do {
        alignas(cmsghdr) char control[StampRoom];
        msghdr message{};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(m_fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            return;
        const std::uint64_t ns = StampOf(message);
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
                (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
                sock_extended_err numbered;
                std::memcpy(&numbered, CMSG_DATA(c), sizeof numbered);
                if (ns != 0 && numbered.ee_origin == SO_EE_ORIGIN_TIMESTAMPING)
                    m_stamps->left(numbered.ee_data, ns);
            }
    } while (all);
}
