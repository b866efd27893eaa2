#pragma once

#include "settings/TestSettings.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// Exit statuses of the command line's runs.
inline constexpr int ExitPassed = 0;    // the run finished and every threshold held
inline constexpr int ExitThreshold = 1; // a threshold failed
inline constexpr int ExitCutShort = 2;  // the run could not start or was cut short
inline constexpr int ExitBadUsage = 64; // a bad option or value

enum class HeadlessTest { Serial, Socket, Library, Driver };

// The name of a test as the command line and the reports write it.
QString HeadlessTestName(HeadlessTest test);

// What the acceptance of a run asks; each is checked when given.
struct Thresholds {
    std::optional<double> minRate;            // msg/sec
    std::optional<double> maxP99Ms;           // the 99th percentile response time
    std::optional<std::uint64_t> maxTimeouts; // time-outs
};

// Everything `brindle run TEST` was asked for.
struct RunOptions {
    HeadlessTest test = HeadlessTest::Serial;
    SerialRun serial; // device, baud, protocol, address
    QString host;     // socket and library tests
    std::uint16_t port = 502;
    QString driverDevice; // driver test: the device's number in the list, or its name
    QString driverModule; // and for a device with modules, the module's
    std::uint16_t driverPort = 0;
    std::int32_t durationMs = 5000;
    std::int32_t timeoutMs = 1000;
    std::int32_t maxErrors = 0; // 0: never end early
    bool json = false;
    QString samplesPath;
    QString plotPath;
    Thresholds thresholds;
};

// What `brindle doctor DEVICE` was asked for.
struct DoctorOptions {
    SerialRun serial; // device, baud, protocol, whether to ask for low latency
    QString sysRoot = QStringLiteral("/sys");
};

// What the command line asks when its first word is `run`, `list` or
// `doctor`.
struct CliCommand {
    enum class Kind { Run, ListDriver, Doctor, Done };
    Kind kind = Kind::Done;
    RunOptions run;
    DoctorOptions doctor;
    int exitStatus = 0; // for Done: after --help, or a usage error already printed
};

// Reads `brindle run TEST [options]`, `brindle list driver` or `brindle
// doctor DEVICE [options]`, starting at
// the command word. Help goes to standard output, errors to standard error.
CliCommand ParseCliCommand(const QStringList& arguments);

// True when `word` starts a command of the command line rather than the
// window's options.
bool IsCliCommand(const QString& word);
