// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScriptedPeer.h"

#include "WaitUntil.h"

#include <QSocketNotifier>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

// Plays a TCP server on a loopback port picked by the kernel, driven by socket notifiers, so
// clients are accepted and read only while a Qt event loop runs. A new client replaces the current
// one. What arrives piles up in received, from which readClient counts off 12-byte requests to
// answer; both the bytes and the count carry over to the next connection. When setup fails, port()
// stays 0.
ScriptedPeer::ScriptedPeer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(m_listen, 4) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    m_port = ntohs(addr.sin_port);
    m_listenNotifier = std::make_unique<QSocketNotifier>(m_listen, QSocketNotifier::Read);
    connect(m_listenNotifier.get(), &QSocketNotifier::activated, this, &ScriptedPeer::accept);
}

ScriptedPeer::~ScriptedPeer() {
    disconnectClient();
    m_listenNotifier.reset();
    if (m_listen >= 0)
        ::close(m_listen);
}

void ScriptedPeer::accept() {
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    disconnectClient();
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_client = fd;
    m_hadClient = true;
    m_clientNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_clientNotifier.get(), &QSocketNotifier::activated, this, &ScriptedPeer::readClient);
}

void ScriptedPeer::readClient() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_client, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            disconnectClient();
            return;
        }
        break;
    }
    // Only whole requests count: 30 bytes make two, and the last 6 wait for more.
    while (idReplies && received.size() >= (requests + 1) * 12) {
        const auto replyTo = [this](int request) {
            QByteArray reply = QByteArray::fromHex("00000000000401020155");
            reply[0] = received[12 * request];
            reply[1] = received[12 * request + 1];
            return reply;
        };
        // With lateRequest 1, request 0 is answered alone, request 1 gets nothing yet, and request
        // 2 sends replies 1 and 2 in one write. The test for >= 0 keeps the default -1 from making
        // request 0 look like the one after a late request.
        if (requests != lateRequest)
            send((requests == lateRequest + 1 && lateRequest >= 0 ? replyTo(lateRequest)
                                                                  : QByteArray()) +
                 replyTo(requests));
        ++requests;
    }
    while (autoReplies > 0 && received.size() >= (requests + 1) * 12) {
        ++requests;
        --autoReplies;
        send(QByteArray::fromHex("00000000000401020155"));
    }
}

void ScriptedPeer::send(const QByteArray& bytes) {
    // Runs the event loop until a client is accepted, so a test may send before the connection is
    // up.
    QTRY_VERIFY_WITH_TIMEOUT(m_client >= 0, 60000);
    QCOMPARE(::send(m_client, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
}

void ScriptedPeer::disconnectClient() {
    // The notifier goes before its descriptor is closed, as the number may be reused by another
    // socket.
    m_clientNotifier.reset();
    if (m_client >= 0)
        ::close(m_client);
    m_client = -1;
}

void ScriptedPeer::resetClient() {
    if (m_client >= 0) {
        // A linger time of zero makes close drop unsent data and send RST, not FIN.
        const linger now{1, 0};
        ::setsockopt(m_client, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    disconnectClient();
}

bool ScriptedPeer::waitForReceived(qsizetype n, int ms) {
    return WaitUntil([&] { return received.size() >= n; }, ms);
}

bool ScriptedPeer::waitForDisconnect(int ms) {
    // Without m_hadClient this would hold at once, before a client has come.
    return WaitUntil([&] { return m_hadClient && !connected(); }, ms);
}
