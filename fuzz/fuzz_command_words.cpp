// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's words that read more than a number: target names,
// times with units, unit lists and a file of targets, as a user or a
// script could give them.
#include "FuzzSupport.h"
#include "cli/CliCommand.h"
#include "cli/TargetOptions.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

namespace {

// The file the targets are written into, made once.
const QString& TargetsPath() {
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("targets"));
    return path;
}

// `blanks`: a host given as --host (or the argument) keeps its blanks, as
// the window's box does, and is then taken as it was typed (no resolver is
// asked for it); no other may have any, nor anything but a name's or an
// address's characters.
void checkTargets(const std::vector<TcpTarget>& targets, bool blanks = false) {
    for (const TcpTarget& target : targets) {
        FUZZ_REQUIRE(!target.host.isEmpty());
        FUZZ_REQUIRE(target.port >= 1);
        const bool asTyped = blanks && std::any_of(target.host.begin(), target.host.end(),
                                                   [](QChar c) { return c.isSpace(); });
        for (const QChar c : target.host) {
            FUZZ_REQUIRE(c.isPrint());
            if (!asTyped)
                FUZZ_REQUIRE(!c.isSpace() && c != QLatin1Char('/'));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1),
                           static_cast<qsizetype>(size - 1));
    const QString text = QString::fromUtf8(bytes);
    switch (data[0] % 4) {
    case 0: {
        if (const auto target = ParseTarget(text, 502))
            checkTargets({*target});
        const CommandReading reading =
            ReadRunCommand({"brindle", "run", "socket", text, "--duration", "1ms"});
        if (!reading.error)
            checkTargets(reading.command.run.targets, true);
        break;
    }
    case 1: {
        if (const auto ms = DurationMs(text))
            FUZZ_REQUIRE(std::isfinite(*ms) && *ms >= 0);
        // A number alone is no time: its unit would be a guess.
        const bool alone = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || c == u'.';
        });
        if (alone)
            FUZZ_REQUIRE(!DurationMs(text));
        const CommandReading reading =
            ReadRunCommand({"brindle", "run", "driver", "--device", "1", "--duration", text,
                            "--timeout", text, "--max-p99", text});
        if (!reading.error) {
            FUZZ_REQUIRE(reading.command.run.durationMs >= 1);
            FUZZ_REQUIRE(reading.command.run.timeoutMs >= 0); // 0: none
        }
        break;
    }
    case 2: {
        const CommandReading reading =
            ReadRunCommand({"brindle", "run", "serial", "--device", "/dev/null", "--protocol",
                            "rtu", "--unit", text});
        if (!reading.error) {
            FUZZ_REQUIRE(!reading.command.run.units.empty());
            for (const std::uint8_t unit : reading.command.run.units)
                FUZZ_REQUIRE(unit >= 1 && unit <= 247);
        }
        break;
    }
    default: {
        QFile file(TargetsPath());
        FUZZ_REQUIRE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        const CommandReading reading =
            ReadRunCommand({"brindle", "run", "socket", "--targets", TargetsPath()});
        if (!reading.error) {
            FUZZ_REQUIRE(!reading.command.run.targets.empty());
            checkTargets(reading.command.run.targets);
        } else {
            FUZZ_REQUIRE(!reading.error->message.isEmpty());
        }
        break;
    }
    }
    return 0;
}
