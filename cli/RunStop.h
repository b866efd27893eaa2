// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <atomic>

// What ends a run before its time, with its figures so far. Each run hands
// it the flag its threads read between exchanges (`watch`), for as long
// as it goes (`unwatch`); a test that runs on events hears stopAsked().
class RunStop : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void watch(std::atomic<bool>& flag) = 0;
    virtual void unwatch() = 0;

signals:
    void stopAsked();
};

// A stop asked by the program itself, for a run of its own (a probe): not
// by a signal.
class OwnStop final : public RunStop {
    Q_OBJECT
public:
    using RunStop::RunStop;

    void watch(std::atomic<bool>& flag) override;
    void unwatch() override;
    // Ends the run watched now, or the next one at once; from the thread of
    // the object.
    void stop();

private:
    std::atomic<bool>* m_flag = nullptr;
    bool m_stopped = false;
};
