// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HeadlessContext.h"
#include "RunOptions.h"
#include "measure/ExchangeRecorder.h"
#include "measure/PartsRun.h"
#include "measure/RunEnd.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class RunStop;
class WireTaps;

// How a run went: its end, and when it started.
struct RunOutcome {
    RunEnd end;
    QDateTime started;

    // It ran its duration.
    // Finished, or the count asked for was reached: a headless run has no
    // other count limit.
    bool completed() const {
        return (end.kind == RunEnd::Kind::Finished || end.kind == RunEnd::Kind::CountLimit) &&
               end.result;
    }
    // Stopped by the operator (Ctrl-C, SIGTERM, SIGHUP) once it had begun:
    // its figures so far are judged as a run's that completed, as ping's
    // are.
    bool stopped() const { return end.kind == RunEnd::Kind::Interrupted && end.result; }
    // Judged by its figures and thresholds: it completed or was stopped.
    bool judged() const { return completed() || stopped(); }
};

// The name of an end as reports write it ("finished", "max-errors",
// "not-started" for any run that never began).
const char* RunEndName(const RunEnd& end);
// Why a run did not complete, in a few words ("interrupted", "2 errors
// reached", the failure's message; "127.0.0.1:502: connection refused
// (10061)" for a run of one target).
QString EndText(const RunOutcome& outcome, const RunOptions& options);

// One test run with no window: the test's engine with its controls, under
// an event loop of its own until the run is over, measured by the checked
// rule. Ctrl-C ends it with the figures so far: `stop`, which the caller
// keeps for as long as figures are written out (so that a stop then does
// not lose them), is watched for this run's.
class HeadlessRun {
public:
    // `samples`: where each response time goes as well, if anywhere.
    // `wire`, if any, is told what the run's connections send and receive.
    HeadlessRun(const RunOptions& options, const HeadlessServices& services, RunStop& stop,
                RunProgress* progress, bool chatty, SampleQueue* samples = nullptr,
                IntervalSink* intervals = nullptr, WireTaps* wire = nullptr);
    ~HeadlessRun();

    RunOutcome exec();
    const ExchangeRecorder& recorder() const { return m_recorder; }
    // What the test found out beyond the figures; null for nothing.
    const RunFacts* facts() const { return m_facts.get(); }
    // A run of several devices (targets): how each went, as it goes.
    const std::vector<RunDevice>& devices() const { return m_devices; }

private:
    const RunOptions& m_options;
    HeadlessServices m_services;
    bool m_chatty;
    ExchangeRecorder m_recorder;
    std::unique_ptr<RunFacts> m_facts;
    std::vector<RunDevice> m_devices;
    RunStop& m_stop;
    WireTaps& m_wire;
};

// The recording plan of a run with `options`.
RecordingPlan PlanOf(const RunOptions& options);
