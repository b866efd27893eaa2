// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/LowLatencyFlag.h"
#include "platform/SerialLink.h"
#include "settings/TestSettings.h"

#include <QJsonObject>
#include <QString>
#include <optional>

// What is behind a serial run's device, as `brindle doctor` and `brindle
// run serial` report it.
struct LinkFindings {
    SerialLinkFacts facts;
    LatencyRequest latency;
};

// The facts as lines of "label  value", one a line: the driver, the USB
// adapter, the low-latency request, the latency timer and its cap; with
// `rate`, whether it sits near the cap rather than near the line's limit.
QString LinkText(const LinkFindings& link, const SerialRun& run,
                 std::optional<double> rate = std::nullopt);

// What the user can do when the adapter's timer is still above 1 ms.
QString LatencyAdvice(const LinkFindings& link);

// The facts as the `link` object of a run's JSON.
QJsonObject LinkJson(const LinkFindings& link, const SerialRun& run,
                     std::optional<double> rate = std::nullopt);

// True when `rate` sits near the cap the latency timer sets, and that cap
// is below the line's limit.
bool NearLatencyCap(const LinkFindings& link, const SerialRun& run, double rate);
