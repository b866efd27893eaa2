// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A TCP socket listening on a free port of 127.0.0.1 with `backlog`, and
// the port; -1 when none could be made.
inline int ListenOnLoopback(int backlog, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// A TCP peer of a test's own on 127.0.0.1, on a thread: it takes the first
// connection made to target() and hands it to `serve`, which keeps it as
// long as it likes (while stopping() is false) and returns; the socket is
// closed then. Ends with the object.
class LoopbackPeer {
public:
    explicit LoopbackPeer(std::function<void(int fd, const std::atomic<bool>& stopping)> serve)
        : m_serve(std::move(serve)) {
        m_listen = ListenOnLoopback(4, m_port);
        if (m_listen < 0)
            return;
        m_thread = std::thread([this] {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            m_serve(fd, m_stop);
            ::close(fd);
        });
    }
    ~LoopbackPeer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    QString target() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

private:
    std::function<void(int, const std::atomic<bool>&)> m_serve;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
