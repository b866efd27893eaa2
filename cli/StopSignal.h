// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunStop.h"

#include <QSocketNotifier>
#include <atomic>
#include <memory>

// Ctrl-C (SIGINT), SIGTERM and SIGHUP during a run: the handler sets `flag`, which a
// test that keeps the thread reads between its exchanges, and wakes the
// event loop, which emits stopAsked() for a test that runs on events. The
// signals are handled for as long as the object lives, then take their
// usual course again. One at a time.
class StopSignal final : public RunStop {
    Q_OBJECT
public:
    // What SIGHUP asks: a closed terminal or ssh session stops the run as
    // Ctrl-C does; a server's SIGHUP asks it to read its configuration
    // again (reloadAsked()), and stops nothing.
    enum class HangUp { Stops, Reloads };
    explicit StopSignal(std::atomic<bool>& flag, HangUp hangUp = HangUp::Stops,
                        QObject* parent = nullptr);
    ~StopSignal() override;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // From now on the handler sets `flag` instead (the next run's); set at
    // once if a stop has come already. Until `unwatch`, which goes back to
    // the flag the object was made with.
    void watch(std::atomic<bool>& flag) override;
    void unwatch() override;
    // Whether a stop came while the object lived.
    bool asked() const;
    // Ends the run watched now as a stop would, but the program goes on:
    // asked() stays as it was.
    void endRun();

signals:
    void reloadAsked();

private:
    std::atomic<bool>& m_flag;
    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};
