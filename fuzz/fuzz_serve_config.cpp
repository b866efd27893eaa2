// SPDX-License-Identifier: GPL-3.0-or-later
// The configuration file of brindle serve, read as the command reads it:
// its TOML, its keys as options, its targets as lines of a targets file.
#include "FuzzSupport.h"
#include "cli/CliCommand.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

// The file the configuration is written into, made once.
const QString& ConfigPath() {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("serve.toml"));
    return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QFile file(ConfigPath());
    FUZZ_REQUIRE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    const CommandReading reading = ReadServeCommand({"brindle", "serve", "--config", ConfigPath()});
    if (reading.error) {
        FUZZ_REQUIRE(!reading.error->message.isEmpty());
        return 0;
    }
    const RunOptions& run = reading.command.run;
    // A configuration that was taken has targets, each a host that can
    // be printed and has no blank, behind its port.
    FUZZ_REQUIRE(!run.targets.empty());
    for (const TcpTarget& target : run.targets) {
        FUZZ_REQUIRE(!target.host.isEmpty() && target.port >= 1);
        for (const QChar c : target.host)
            FUZZ_REQUIRE(c.isPrint() && !c.isSpace());
        if (target.inFlight)
            FUZZ_REQUIRE(*target.inFlight >= 1 && *target.inFlight <= 64);
    }
    // A target's address and units are two words, split at one space: a
    // blank of another kind inside the address would make more of it.
    for (const RunOptions::TargetLine& line : run.configuredTargets) {
        FUZZ_REQUIRE(line.text.count(QLatin1Char(' ')) <= 1);
        for (const QChar c : line.text)
            FUZZ_REQUIRE(c == QLatin1Char(' ') || (c.isPrint() && !c.isSpace()));
    }
    return 0;
}
