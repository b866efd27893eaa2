// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/RunEnd.h"

class HeadlessContext;

// A run that reconnects (--reconnect): once its line, connection or device
// is lost after the run began, the test is started again, first after
// 0.1 s, then after twice as long each time up to 5 s, until it measures
// again or the run's time is over. The count, the figures and the end rule
// go on; the time down is an outage, left out of the ticks and of every
// response time.
class Reconnection {
public:
    static constexpr int FirstBackoffMs = 100;
    static constexpr int LongestBackoffMs = 5000;

    explicit Reconnection(HeadlessContext& context) : m_context(context) {}

    // The run's end, from the end of the test's first start on.
    RunEnd run(RunEnd end);

    // Whether a run that ended so lost its device, and may go on.
    static bool Lost(const RunEnd& end);
    // Whether a run that ended so never reached its device (not opened,
    // refused, not answered): with --reconnect it is down from the start.
    static bool NotReached(const RunEnd& end);

private:
    HeadlessContext& m_context;
};
