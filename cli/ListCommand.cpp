// SPDX-License-Identifier: GPL-3.0-or-later
// `brindle list driver`
#include "CliCommand.h"
#include "ExitStatus.h"

#include <cstdio>

CommandReading ReadListCommand(const QStringList& arguments) {
    const QString helpCommand = QStringLiteral("brindle list");
    const QString what = arguments.value(2);
    if (what == QLatin1String("--help") || what == QLatin1String("-h")) {
        std::fputs(
            qPrintable(QStringLiteral("Usage: brindle list driver\n"
                                      "Prints the driver library's devices, their modules and the "
                                      "ports of each,\n"
                                      "numbered as 'brindle run driver' takes them.\n\n"
                                      "Exit status: %1 when listed, %2 when the driver library "
                                      "failed, %3 for a bad\nargument.\n")
                           .arg(ExitPassed)
                           .arg(ExitCutShort)
                           .arg(ExitBadUsage)),
            stdout);
        return {CliCommand::done(ExitPassed), std::nullopt, helpCommand};
    }
    if (what != QLatin1String("driver") || arguments.size() > 3)
        return CommandReading::failed(
            QStringLiteral("'list' lists the driver's devices: brindle list driver"), helpCommand);
    CliCommand command;
    command.kind = CliCommand::Kind::ListDriver;
    return {command, std::nullopt, helpCommand};
}
