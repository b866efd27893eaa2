// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Acceptance.h"
#include "HeadlessRun.h"

#include <QJsonObject>
#include <QString>
#include <vector>

// Everything a report of one headless run is made of.
struct RunReportInput {
    const RunOptions& options;
    const RunOutcome& outcome;
    const ExchangeRecorder& recorder;
    const std::vector<ThresholdCheck>& checks;
    int exitStatus;
    const std::optional<LinkFindings>& link; // serial runs that opened their line

    // The run's rate, msg/sec; 0 for a run with no figures.
    double rate() const;
};

// The two report lines as the window writes them, one to a line, then the
// run's figures in a short block.
QString TextReport(const RunReportInput& input);

// One JSON object of all the figures; its names are kept stable for the
// scripts that read them.
QJsonObject JsonReport(const RunReportInput& input);

// The settings of the run as an object of the options used.
QJsonObject SettingsJson(const RunOptions& options);

// The title a picture of the run carries: the test and its settings.
QString RunTitle(const RunOptions& options);

// Each exchange's response time, "exchange,microseconds", one a line, into
// `path`. False with the reason in `failure` when it cannot be written.
bool WriteSamples(const QString& path, const ExchangeRecorder& recorder, QString& failure);
