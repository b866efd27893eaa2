// SPDX-License-Identifier: GPL-3.0-or-later
#include "UnansweredPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Listens on a loopback port and fills its accept queue with connections of its own that are never
// accepted. They stay open until the destructor, which keeps the queue occupied. The port number
// is set last, so ok() is false when the listener could not be set up.
UnansweredPort::UnansweredPort() {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(m_listener, 0) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, as a connect that finds the queue full would hang the constructor.
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), len);
        m_fillers.push_back(c);
    }
    // The queue is full once the first stands (is writable).
    pollfd first{m_fillers.front(), POLLOUT, 0};
    ::poll(&first, 1, 60000);
    m_port = ntohs(addr.sin_port);
}

UnansweredPort::~UnansweredPort() {
    for (int c : m_fillers)
        ::close(c);
    if (m_listener >= 0)
        ::close(m_listener);
}
