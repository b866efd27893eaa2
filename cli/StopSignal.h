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
// usual course again. One at a time.
class StopSignal final : public QObject {
    Q_OBJECT
public:
    explicit StopSignal(std::atomic<bool>& flag, QObject* parent = nullptr);
    ~StopSignal() override;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // From now on the handler sets `flag` instead (the next run's); set at
    // once if a stop has come already. Until `unwatch`, which goes back to
    // the flag the object was made with.
    void watch(std::atomic<bool>& flag);
    void unwatch();
    // Whether a stop came while the object lived.
    bool asked() const;

signals:
    void stopAsked();

private:
    std::atomic<bool>& m_flag;
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};
