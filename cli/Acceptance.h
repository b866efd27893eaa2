// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunOptions.h"

#include <QString>
#include <optional>
#include <vector>

class ExchangeRecorder;
class ExchangeTally;
struct RunResult;

// One threshold of a run and how the run met it.
struct ThresholdCheck {
    QString option; // as given: "min-rate"
    QString key;    // in the JSON, as the settings name it: "min_rate"
    double limit = 0;
    std::optional<double> value; // none where the run has no such figure
    bool passed = false;
    // The unit a time's limit was given in, and its messages speak in
    // ("us"); its limit and value are in ms.
    QString unit;

    // "min-rate: 1234.500 msg/sec is below 2000"
    QString failureText() const;
};

// Checks each threshold that was given against the run's figures.
std::vector<ThresholdCheck> CheckThresholds(const Thresholds& thresholds, const RunResult& result,
                                            const ExchangeRecorder& recorder);
// The same for one module's figures among several, and its outages.
std::vector<ThresholdCheck> CheckThresholds(const Thresholds& thresholds, const RunResult& result,
                                            const ExchangeTally& tally, std::uint64_t outages);

// Why a run that ran its duration measured nothing to trust, if it did: no
// reply came, or none that came was good. Such a run fails as a threshold
// does, as ping fails when nothing answered.
std::optional<QString> NothingMeasured(const RunResult& result, const ExchangeTally& tally);
