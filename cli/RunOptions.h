// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/Constants.h"
#include "settings/TestSettings.h"

#include <QString>
#include <cstdint>
#include <limits>
#include <optional>

struct HeadlessTestEntry;

// How often the metrics file is rewritten when no --interval is given.
inline constexpr std::int32_t DefaultMetricsIntervalMs = 10'000;

// What the acceptance of a run asks; each is checked when given.
struct Thresholds {
    std::optional<double> minRate;              // msg/sec
    std::optional<double> maxP99Ms;             // the 99th percentile response time
    std::optional<std::uint64_t> maxTimeouts;   // time-outs
    std::optional<std::uint64_t> maxBadReplies; // bad replies
};

// Everything `brindle run TEST` was asked for.
struct RunOptions {
    const HeadlessTestEntry* test = nullptr; // the entry of the table of tests
    SerialRun serial;                        // device, baud, protocol, address
    QString host;                            // socket and library tests
    std::uint16_t port = ModbusTcpPort;
    QString driverDevice; // driver test: the device's number in the list, or its name
    QString driverModule; // and for a device with modules, the module's
    std::uint16_t driverPort = 0;
    std::int32_t durationMs = MeasureWindowMs;
    std::int32_t timeoutMs = 1000;
    std::int32_t maxErrors = 0; // 0: never end early
    // The run ends after this many exchanges (--count), if its time has not
    // passed first; 64-bit, so that a run of days never meets it otherwise.
    std::int64_t countLimit = std::numeric_limits<std::int64_t>::max();
    std::int32_t intervalMs = 0; // figures of each interval of this length; 0: none
    QString metricsPath;         // Prometheus's text, rewritten each interval
    bool json = false;
    bool jsonLines = false; // one JSON object per interval as it ends, the summary last
    bool quiet = false;     // no progress line and no messages while the run goes
    QString samplesPath;    // "-": standard output, and the report goes to standard error
    QString plotPath;
    Thresholds thresholds;
};

// What `brindle doctor DEVICE` was asked for.
struct DoctorOptions {
    SerialRun serial; // device, baud, protocol, whether to ask for low latency
    QString sysRoot = QStringLiteral("/sys");
};
