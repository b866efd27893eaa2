// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PercentileList.h"
#include "settings/Constants.h"
#include "settings/ScanSettings.h"
#include "settings/TestSettings.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

struct HeadlessTestEntry;

// What the acceptance of a run asks; each is checked when given.
struct Thresholds {
    std::optional<double> minRate;              // msg/sec
    std::optional<double> maxP99Ms;             // the 99th percentile response time
    QString maxP99Unit = QStringLiteral("ms");  // as the user typed it: "us", "ms", "s"
    std::optional<std::uint64_t> maxTimeouts;   // time-outs
    std::optional<std::uint64_t> maxBadReplies; // bad replies
    std::optional<std::uint64_t> maxOutages;    // outages of a run that reconnects
};

// Everything `brindle run TEST` was asked for.
struct RunOptions {
    const HeadlessTestEntry* test = nullptr; // the entry of the table of tests
    SerialRun serial;                        // device, baud, protocol, address
    QString host;                            // socket and library tests
    std::uint16_t port = ModbusTcpPort;
    ModbusRequest modbus; // the socket and library tests' request; a serial run's is its own
    // Every unit of --unit: more than one polls a serial bus, or the units
    // behind each target, in turn.
    std::vector<std::uint8_t> units{1};
    // The socket test's targets (the first is host and port), and the
    // connections and requests in flight to each.
    std::vector<TcpTarget> targets;
    std::int32_t connections = 1;
    std::int32_t inFlight = 1;
    bool perTarget = false; // thresholds for every target too
    // Event loops the targets are shared out among, each a thread; 0 until
    // the options are read: as many as help.
    std::int32_t loops = 0;
    static constexpr std::int32_t MostLoops = 256;
    // One of N shares of the targets, the `index`-th (from 1), by their order.
    struct Shard {
        std::int32_t index = 1;
        std::int32_t count = 1;
    };
    std::optional<Shard> shard;
    // More than one module, connection or request at once, or a share of
    // many.
    bool isFleet() const {
        return targets.size() > 1 || connections > 1 || inFlight > 1 || units.size() > 1 ||
               shard.has_value() ||
               std::any_of(targets.begin(), targets.end(), [](const TcpTarget& t) {
                   return !t.units.empty() || t.function || t.inFlight;
               });
    }
    QString driverDevice; // driver test: the device's number in the list, or its name
    QString driverModule; // and for a device with modules, the module's
    std::uint16_t driverPort = 0;
    // Times are 32-bit ms, compared wrap-safe: a run may last half of what
    // they hold, 12 days, which is also the length of a run with no time
    // limit (--count alone).
    static constexpr std::int32_t LongestMs = std::numeric_limits<std::int32_t>::max() / 2;
    std::int32_t durationMs = MeasureWindowMs;
    bool timeLimited() const { return durationMs != LongestMs; }
    std::int32_t timeoutMs = DefaultReplyTimeoutMs;
    std::int32_t maxErrors = 0; // 0: never end early
    // Exchanges made first, so many (--warmup-count) or for so long
    // (--warmup), one of the two, and left out of every figure.
    std::int64_t warmupExchanges = 0;
    std::int32_t warmupMs = 0;
    // Re-open the line, connection or device after it was lost, and go on.
    bool reconnect = false;
    // Each part is polled once in each period of this length; 0: flat out.
    std::int32_t pollIntervalMs = 0;
    // An open loop of so many requests a second in all, shared over the
    // lines and connections; none: a closed loop.
    std::optional<double> rate;
    // The connections' times are not asked of the kernel.
    bool noKernelStamps = false;
    std::int32_t reconnectAfterTimeouts = 0; // time-outs in a row that lose it; 0: none do
    // Tries in a row to reach a lost device again before it is given up;
    // 0: no bound while the run has a time to end it, and this many for a
    // run of a count alone, which would otherwise never end.
    std::int32_t reconnectTries = 0;
    static constexpr std::int32_t CountRunReconnectTries = 10;
    std::int32_t reconnectTriesBound() const {
        return reconnectTries > 0 ? reconnectTries : timeLimited() ? 0 : CountRunReconnectTries;
    }
    // The run ends after this many exchanges (--count), if its time has not
    // passed first; 64-bit, so that a run of days never meets it otherwise.
    std::int64_t countLimit = std::numeric_limits<std::int64_t>::max();
    // The run's figures are kept for each interval of this length, for the
    // JSON and the metrics; with --interval they are also printed as a table.
    std::int32_t intervalMs = 1000;
    bool intervalTable = false;
    // The quantiles of the response times that every output gives.
    PercentileList percentiles;
    QString metricsPath; // Prometheus's text, rewritten each interval
    bool json = false;
    bool jsonLines = false; // one JSON object per interval as it ends, the summary last
    bool quiet = false;     // no progress line and no messages while the run goes
    QString samplesPath;    // "-": standard output, and the report goes to standard error
    QString capturePath;    // pcap of what the connections sent and received; "-": standard output
    // The capture turns over into a new file at so many bytes, keeping the
    // last captureFiles files; 0: one file of all of it.
    std::uint64_t captureLimitBytes = 0;
    std::int32_t captureFiles = 2;
    QString plotPath;
    QString outputPath; // the JSON report written here too
    // HOST[:PORT] given as the command's argument, as ping takes its host:
    // read as --host is.
    QString hostArgument;
    // The test is run this many times, one after the other: runs that
    // compare measures the spread between.
    std::int32_t repeat = 1;
    Thresholds thresholds;
    // `brindle serve`: the figures served over HTTP for Prometheus from
    // this address and port (0: any free one), as the run goes.
    struct Served {
        QHostAddress address;
        std::uint16_t port = 0;
        // The command's words, read again when it is asked to reload.
        QStringList arguments;
    };
    std::optional<Served> serve;
    // Targets of a configuration file, HOST[:PORT] [UNITS] as a targets
    // file's lines, read with the targets' options; `where` names each.
    struct TargetLine {
        QString where;
        QString text;
        // Its own function and requests in flight, as the file gives them.
        std::optional<std::int64_t> function;
        std::optional<std::int64_t> inFlight;
    };
    std::vector<TargetLine> configuredTargets;
};

// What `brindle compare BASE... -- NEW...` was asked for.
struct CompareOptions {
    QStringList basePaths;
    QStringList newPaths;
    std::optional<double> maxRateDropPercent;
    std::optional<double> maxP99RisePercent;
    PercentileList percentiles; // the quantiles compared
};

// What `brindle doctor DEVICE` was asked for.
// What `brindle scan serial|socket` was asked for.
struct ScanOptions {
    enum class Kind { Serial, Socket };
    Kind kind = Kind::Serial;
    SerialScan serial;
    SocketScan socket;
    bool json = false;
    bool quiet = false; // no progress on a terminal
};

// What `brindle merge` was asked for.
struct MergeOptions {
    QStringList paths;
    bool json = false;
};

struct DoctorOptions {
    SerialRun serial; // device, baud, protocol, whether to ask for low latency
    QString sysRoot = QStringLiteral("/sys");
};
