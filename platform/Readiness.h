// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <map>
#include <sys/epoll.h>

// What a descriptor watched by a Readiness is told.
class ReadinessClient {
public:
    virtual void onReadable() = 0;
    virtual void onWritable() = 0;

protected:
    ~ReadinessClient() = default;
};

// The connections of one event loop, waited for together. Several are in
// the kernel's readiness set (epoll), which the loop waits for as one
// descriptor: a wake costs what is ready, not what is open, and each ready
// connection is told at once, without an event of the loop's own. A single
// one is waited for by itself, which spares each of its exchanges the
// set's own wait. One per thread; it and its clients live on that thread.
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
    struct Watched {
        ReadinessClient* client;
        bool reading;
        bool writing;
        bool inSet; // in the epoll set: not while it asks for nothing
    };
    void dispatch();
    // Waits for the one descriptor by itself, or for the set.
    void chooseWait();
    void setSetInterest(int fd, Watched& watched);

    int m_epoll = -1;
    std::map<int, Watched> m_watched;
    std::unique_ptr<QSocketNotifier> m_set;
    // The one descriptor's, while there is one.
    QSocketNotifier m_readable{QSocketNotifier::Read};
    QSocketNotifier m_writable{QSocketNotifier::Write};
    int m_single = -1;
    ReadinessClient* m_singleClient = nullptr;
    // What the last wait found, being told in turn.
    epoll_event m_ready[64];
    int m_readyCount = 0;
};
