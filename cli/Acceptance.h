// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunOptions.h"

#include <QString>
#include <QStringList>
#include <vector>

class ExchangeRecorder;
struct RunResult;

// One threshold of a run and how the run met it.
struct ThresholdCheck {
    QString name; // the option: "min-rate"
    double limit = 0;
    double value = 0;
    bool passed = false;

    // "min-rate: 1234.5 msg/sec is below 2000"
    QString failureText() const;
};

// Checks each threshold that was given against the run's figures.
std::vector<ThresholdCheck> CheckThresholds(const Thresholds& thresholds, const RunResult& result,
                                            const ExchangeRecorder& recorder);
