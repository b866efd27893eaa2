// SPDX-License-Identifier: GPL-3.0-or-later
#include "Readiness.h"

#include <cerrno>
#include <unistd.h>

Readiness::Readiness(QObject* parent) : QObject(parent) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll >= 0) {
        m_set = std::make_unique<QSocketNotifier>(m_epoll, QSocketNotifier::Read);
        m_set->setEnabled(false);
        connect(m_set.get(), &QSocketNotifier::activated, this, &Readiness::dispatch);
    }
    connect(&m_readable, &QSocketNotifier::activated, this, [this] {
        if (m_singleClient)
            m_singleClient->onReadable();
    });
    connect(&m_writable, &QSocketNotifier::activated, this, [this] {
        if (m_singleClient)
            m_singleClient->onWritable();
    });
}

Readiness::~Readiness() {
    m_set.reset();
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool Readiness::watch(int fd, ReadinessClient& client) {
    if (m_epoll < 0) {
        errno = EMFILE;
        return false;
    }
    Watched watched{&client, true, false, false};
    setSetInterest(fd, watched);
    if (!watched.inSet)
        return false;
    m_watched[fd] = watched;
    chooseWait();
    return true;
}

void Readiness::setSetInterest(int fd, Watched& watched) {
    if (!watched.reading && !watched.writing) {
        // Out of the set: a hang-up is told whatever was asked, and would be
        // told again and again to a client that reads nothing now.
        if (watched.inSet)
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        watched.inSet = false;
        return;
    }
    epoll_event event{};
    event.events = (watched.reading ? EPOLLIN : 0u) | (watched.writing ? EPOLLOUT : 0u);
    event.data.ptr = watched.client;
    watched.inSet =
        ::epoll_ctl(m_epoll, watched.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) == 0;
}

void Readiness::setInterest(int fd, ReadinessClient& client, bool reading, bool writing) {
    const auto it = m_watched.find(fd);
    if (it == m_watched.end() || it->second.client != &client)
        return;
    it->second.reading = reading;
    it->second.writing = writing;
    setSetInterest(fd, it->second);
    if (fd == m_single) {
        m_readable.setEnabled(reading);
        m_writable.setEnabled(writing);
    }
}

void Readiness::unwatch(int fd, ReadinessClient& client) {
    const auto it = m_watched.find(fd);
    if (it == m_watched.end() || it->second.client != &client)
        return;
    if (it->second.inSet)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_watched.erase(it);
    for (int i = 0; i < m_readyCount; ++i) {
        if (m_ready[i].data.ptr == &client)
            m_ready[i].data.ptr = nullptr;
    }
    chooseWait();
}

void Readiness::chooseWait() {
    const int single = m_watched.size() == 1 ? m_watched.begin()->first : -1;
    if (single != m_single) {
        // Disabled before it is pointed elsewhere: a notifier may be told
        // to let go of its descriptor from inside its own activation.
        m_readable.setEnabled(false);
        m_writable.setEnabled(false);
        m_single = single;
        m_singleClient = nullptr;
        if (single >= 0) {
            m_readable.setSocket(single);
            m_writable.setSocket(single);
        }
    }
    if (m_single >= 0) {
        const Watched& watched = m_watched.begin()->second;
        m_singleClient = watched.client;
        m_readable.setEnabled(watched.reading);
        m_writable.setEnabled(watched.writing);
    }
    if (m_set)
        m_set->setEnabled(m_watched.size() > 1);
}

void Readiness::dispatch() {
    // Level-triggered: what is not taken now is found again by the next
    // wait, and more than a batch is found by the loop's next round.
    m_readyCount = ::epoll_wait(m_epoll, m_ready, static_cast<int>(std::size(m_ready)), 0);
    for (int i = 0; i < m_readyCount; ++i) {
        const std::uint32_t events = m_ready[i].events;
        // An error or a hang-up is found by the read or the write it lets
        // through. What is told may end other descriptors of the batch,
        // which are then passed over.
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
