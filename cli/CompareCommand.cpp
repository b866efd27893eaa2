// SPDX-License-Identifier: GPL-3.0-or-later
// `brindle compare BASE.json NEW.json [options]`
#include "CliCommand.h"
#include "settings/ExitStatus.h"

CommandReading ReadCompareCommand(const QStringList& arguments) {
    const QString helpCommand = QStringLiteral("brindle compare");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Compares two runs from their JSON (brindle run TEST --json or --json-lines): for\n"
        "the rate, p50, p99, p99.9, time-outs and bad replies, the base, the new, the\n"
        "change and whether it is beyond the noise of the two runs. The rate's noise is\n"
        "that of each run's 100 ms steps; the quantiles' that of its intervals (with\n"
        "--interval, five or more) or of its histogram."));
    parser.addPositionalArgument(QStringLiteral("BASE"),
                                 QStringLiteral("The run to compare with."));
    parser.addPositionalArgument(QStringLiteral("NEW"), QStringLiteral("The run to compare."));
    parser.addOption(MakeOption(
        "max-rate-drop",
        QStringLiteral(
            "Limit: fails when the rate dropped by more than PCT percent, beyond noise."),
        "PCT"));
    parser.addOption(MakeOption(
        "max-p99-rise",
        QStringLiteral("Limit: fails when p99 rose by more than PCT percent, beyond noise."),
        "PCT"));
    const QString epilogue =
        QStringLiteral("Exit status: %1 when no limit is broken, %2 when one is, %3 when a file\n"
                       "cannot be read or the runs cannot be compared, %4 for a bad option or "
                       "value.\n")
            .arg(ExitPassed)
            .arg(ExitThreshold)
            .arg(ExitCutShort)
            .arg(ExitBadUsage);
    if (auto reading =
            ParseCommandWords(parser, arguments.mid(1),
                              QStringLiteral("Usage: brindle compare [options] BASE.json NEW.json"),
                              epilogue, helpCommand))
        return *reading;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2 || positional[0].isEmpty() || positional[1].isEmpty())
        return CommandReading::failed(
            QStringLiteral("compare needs two files, the base run's JSON and the new one's"),
            helpCommand);
    CliCommand command;
    command.kind = CliCommand::Kind::Compare;
    command.compare.basePath = positional[0];
    command.compare.newPath = positional[1];
    OptionCheck check =
        ReadNonNegative(parser, "max-rate-drop", command.compare.maxRateDropPercent);
    if (!check)
        check = ReadNonNegative(parser, "max-p99-rise", command.compare.maxP99RisePercent);
    if (check)
        return {{}, check, helpCommand};
    return {command, std::nullopt, helpCommand};
}
