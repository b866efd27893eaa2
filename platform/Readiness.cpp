// SPDX-License-Identifier: GPL-3.0-or-later
#include "Readiness.h"

#include <cerrno>
#include <unistd.h>

Readiness::Readiness(QObject* parent) : QObject(parent) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_epoll, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &Readiness::dispatch);
}

Readiness::~Readiness() {
    m_notifier.reset();
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool Readiness::watch(int fd, ReadinessClient& client) {
    if (m_epoll < 0) {
        errno = EMFILE;
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &client;
    return ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

void Readiness::setInterest(int fd, ReadinessClient& client, bool reading, bool writing) {
    if (!reading && !writing) {
        // Out of the set: a hang-up is told whatever was asked, and would be
        // told again and again to a client that reads nothing now.
        unwatch(fd, client);
        return;
    }
    epoll_event event{};
    event.events = (reading ? EPOLLIN : 0u) | (writing ? EPOLLOUT : 0u);
    event.data.ptr = &client;
    if (::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) != 0 && errno == ENOENT)
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
}

void Readiness::unwatch(int fd, ReadinessClient& client) {
    ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    for (int i = 0; i < m_readyCount; ++i) {
        if (m_ready[i].data.ptr == &client)
            m_ready[i].data.ptr = nullptr;
    }
}

void Readiness::dispatch() {
    // Level-triggered: what is not taken now is found again by the next
    // wait, and more than a batch is found by the loop's next round.
    m_readyCount = ::epoll_wait(m_epoll, m_ready, static_cast<int>(std::size(m_ready)), 0);
    for (int i = 0; i < m_readyCount; ++i) {
        const std::uint32_t events = m_ready[i].events;
        // An error or a hang-up is found by the read or the write it lets
        // through.
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            if (auto* client = static_cast<ReadinessClient*>(m_ready[i].data.ptr))
                client->onReadable();
        }
        if (events & EPOLLOUT) {
            if (auto* client = static_cast<ReadinessClient*>(m_ready[i].data.ptr))
                client->onWritable();
        }
    }
    m_readyCount = 0;
}
