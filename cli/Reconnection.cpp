// SPDX-License-Identifier: GPL-3.0-or-later
#include "Reconnection.h"

#include "HeadlessRun.h"
#include "TerminalView.h"
#include "TestTable.h"
#include "measure/ExchangeRecorder.h"
#include "measure/Measurement.h"

#include <algorithm>

bool Reconnection::Lost(const RunEnd& end) {
    if (!end.result)
        return false; // it never measured
    switch (end.kind) {
    case RunEnd::Kind::ClosedByPeer:
    case RunEnd::Kind::Reset:
    case RunEnd::Kind::Failed:
    case RunEnd::Kind::Silent:
        return true;
    default:
        return false;
    }
}

RunEnd Reconnection::run(RunEnd end) {
    Measurement& measurement = m_context.measurement;
    ExchangeRecorder& recorder = m_context.recorder;
    while (Lost(end)) {
        recorder.suspend();
        measurement.suspend();
        int backoffMs = FirstBackoffMs;
        while (measurement.suspended()) {
            const bool stopped = !m_context.pause(backoffMs);
            recorder.passTime();
            const std::int32_t now = measurement.readTicks();
            if (stopped)
                return RunEnd::report(RunEnd::Kind::Interrupted, measurement.ReportResult(now));
            if (measurement.runIsOver(now))
                return RunEnd::report(RunEnd::Kind::Finished, measurement.ReportResult(now));
            m_context.view.startAgain();
            end = m_context.options.test->run(m_context);
            if (measurement.suspended())
                recorder.reconnectFailed();
            backoffMs = std::min(2 * backoffMs, LongestBackoffMs);
        }
    }
    return end;
}
