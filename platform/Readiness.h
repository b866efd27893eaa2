// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>
#include <sys/epoll.h>

// What a descriptor watched by a Readiness is told.
class ReadinessClient {
public:
    virtual void onReadable() = 0;
    virtual void onWritable() = 0;

protected:
    ~ReadinessClient() = default;
};

// The connections of one event loop, waited for by the kernel's readiness
// interface (epoll): the loop waits for one descriptor, however many
// connections there are, and a wake costs what is ready, not what is open.
// Each ready connection is told at once, without an event of the loop's
// own. One per thread; it and its clients live on that thread.
class Readiness final : public QObject {
public:
    explicit Readiness(QObject* parent = nullptr);
    ~Readiness() override;
    Readiness(const Readiness&) = delete;
    Readiness& operator=(const Readiness&) = delete;

    // Watches `fd` for `client`, for reading; false, with errno, where the
    // system refuses.
    bool watch(int fd, ReadinessClient& client);
    // What `fd` is watched for from now on; neither leaves it out of the
    // set until something is asked again.
    void setInterest(int fd, ReadinessClient& client, bool reading, bool writing);
    // Watched no longer; nothing is told of it after this, not even what
    // was ready together with what is being told now.
    void unwatch(int fd, ReadinessClient& client);

private:
    void dispatch();

    int m_epoll = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // What the last wait found, being told in turn.
    epoll_event m_ready[64];
    int m_readyCount = 0;
};
