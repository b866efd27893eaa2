// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <atomic>
#include <memory>

// Ctrl-C (SIGINT), SIGTERM and SIGHUP during a run: the handler sets `flag`, which a
// test that keeps the thread reads between its exchanges, and wakes the
// event loop, which emits stopAsked() for a test that runs on events. The
// signals are handled for as long as the object lives, then take their
// usual course again.
class StopSignal final : public QObject {
    Q_OBJECT
public:
    explicit StopSignal(std::atomic<bool>& flag, QObject* parent = nullptr);
    ~StopSignal() override;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

signals:
    void stopAsked();

private:
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};
