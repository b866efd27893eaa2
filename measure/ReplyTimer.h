#pragma once

#include "platform/KernelTimer.h"

#include <QObject>
#include <functional>

class ExchangeRecorder;

// Watches that the current request of a recorded run gets its reply
// within the recorder's time-out, and calls `expired` when it does not.
// One timer serves the whole run, not one per exchange: when it fires
// while the current request is younger than the time-out, it waits out
// the rest, so that exchanges themselves cost the timer nothing. The timer
// is the kernel's, so that the event loop's waits between replies carry no
// time-out of their own.
class ReplyTimer final : public QObject {
    Q_OBJECT
public:
    ReplyTimer(ExchangeRecorder* recorder, std::function<void()> expired,
               QObject* parent = nullptr);

    // From the request just written; nothing without a recorder or a
    // time-out.
    void start();
    void stop() { m_timer.stop(); }

private:
    void onTimer();

    ExchangeRecorder* m_recorder;
    std::function<void()> m_expired;
    KernelTimer m_timer;
};
