// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Acceptance.h"
#include "HeadlessRun.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <vector>

// One part of a run that measures several at once: a target of many, a
// unit of a bus.
struct RunPart {
    QString name;         // "127.0.0.1:1502", "unit 3"
    QJsonObject settings; // its own: host and port, or unit
    const ExchangeTally* tally = nullptr;
    std::optional<RunEnd> lost;       // why it was lost, if it was
    const Outages* outages = nullptr; // its own, in a run that reconnects
    bool down = false;                // lost now, and being made again
};

// How one part of a run of several went.
struct TargetReport {
    RunPart part;
    RunResult result; // its exchanges in the run's ticks
    std::vector<ThresholdCheck> checks;
    std::optional<QString> nothingMeasured;
    // Lost, or nothing measured, or a threshold failed.
    bool failed() const;
    // Why, in a few words; empty when it did not.
    QString failureText() const;
};

// Each target's report; `thresholds` are checked only if `perTarget`.
std::vector<TargetReport> TargetReports(const std::vector<RunPart>& parts, const RunResult& run,
                                        const Thresholds& thresholds, bool perTarget);

// Everything a report of one headless run is made of.
struct RunReportInput {
    const RunOptions& options;
    const RunOutcome& outcome;
    const ExchangeRecorder& recorder;
    const std::vector<ThresholdCheck>& checks;
    int exitStatus;
    const RunFacts* facts; // what the test found out beyond the figures; null: nothing
    // Why the run measured nothing to trust, when it did not.
    const std::optional<QString>& nothingMeasured;
    // The run's intervals, with --interval.
    const std::vector<IntervalFigures>& intervals;
    // A run of several targets: each one's figures and how it met the
    // thresholds (with --per-target), in the order of the targets.
    const std::vector<TargetReport>& targets;

    // The run's rate, msg/sec; 0 for a run with no figures.
    double rate() const;
};

// The two report lines as the window writes them, one to a line, then the
// run's figures in a short block.
QString TextReport(const RunReportInput& input);

// The text that follows the reports of repeated runs (their JSON
// reports): how many, their exit statuses, and the median and spread of
// their rates and 99th percentiles.
QString RepeatSummary(const std::vector<QJsonObject>& runs);

// An open loop's schedule: the rate asked and achieved, the requests held
// back, how late the others went, and the corrected response times.
QString ScheduleText(const RunReportInput& input, const RunResult& result);

// A paced run's polls, and whether the pace was kept.
QString PaceText(const RunReportInput& input);

// The kernel's response times, and the client's share of each reply's
// time; or, where there are none, why.
QString KernelTimesText(const RunReportInput& input);

// The table of a run of several targets: a row each, and the total's.
QString TargetTable(const RunReportInput& input);

// One JSON object of all the figures; its names are kept stable for the
// scripts that read them.
QJsonObject JsonReport(const RunReportInput& input);

// The settings of the run as an object of the options used.
QJsonObject SettingsJson(const RunOptions& options);

// The title a picture of the run carries: the test and its settings.
QString RunTitle(const RunOptions& options);
