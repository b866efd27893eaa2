// SPDX-License-Identifier: GPL-3.0-or-later
#include "Reconnection.h"

#include "HeadlessContext.h"
#include "HeadlessTest.h"
#include "TerminalView.h"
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

bool Reconnection::NotReached(const RunEnd& end) {
    if (end.result)
        return false;
    switch (end.kind) {
    case RunEnd::Kind::NotOpened:
    case RunEnd::Kind::Refused:
    case RunEnd::Kind::NotAnswered:
    case RunEnd::Kind::ClosedByPeer:
    case RunEnd::Kind::Reset:
    case RunEnd::Kind::Failed:
        return true;
    default:
        return false; // a host that is not known is no outage, a stop is none
    }
}

RunEnd Reconnection::run(RunEnd end) {
    Measurement& measurement = m_context.measurement;
    ExchangeRecorder& recorder = m_context.recorder;
    // A device not reached at the start is down from the start: the run
    // begins, lost, and tries as it would after an outage.
    const std::int32_t bound = m_context.options.reconnectTriesBound();
    int failedTries = 0; // in a row, a first attempt's included
    if (NotReached(end)) {
        recorder.begin();
        measurement.BeginMeasure();
        recorder.reconnectFailed();
        end = RunEnd::failure(RunEnd::Kind::Failed, end.message, measurement.soFar());
        failedTries = 1;
    }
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
            if (!measurement.suspended()) {
                failedTries = 0;
                break;
            }
            recorder.reconnectFailed();
            // So many tries in vain: the device is given up, and the run
            // ends with what it measured, saying what ended it.
            if (bound > 0 && ++failedTries >= bound) {
                end.givenUpAfterTries = bound;
                end.result = measurement.ReportResult(measurement.readTicks());
                return end;
            }
            backoffMs = std::min(2 * backoffMs, LongestBackoffMs);
        }
    }
    return end;
}
