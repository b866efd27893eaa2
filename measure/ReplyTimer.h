// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/KernelTimer.h"

#include <QObject>
#include <functional>

class ReplyRule;

// Watches that the current request gets its reply within the rule's
// time-out, and calls `expired` when it does not; a rule without one arms
// nothing. One timer serves the whole run, not one per exchange: when it
// fires while the current request is younger than the time-out, it waits
// out the rest, so that exchanges themselves cost the timer nothing. The
// timer is the kernel's, so that the event loop's waits between replies
// carry no time-out of their own.
class ReplyTimer final : public QObject {
    Q_OBJECT
public:
    ReplyTimer(ReplyRule& rule, std::function<void()> expired, QObject* parent = nullptr);

    // From the request just written.
    void start();
    void stop() { m_timer.stop(); }

private:
    void onTimer();

    ReplyRule& m_rule;
    std::function<void()> m_expired;
    KernelTimer m_timer;
};
