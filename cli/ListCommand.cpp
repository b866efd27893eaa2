// SPDX-License-Identifier: GPL-3.0-or-later
// `brindle list driver`
#include "CliCommand.h"
#include "DeclaredOption.h"
#include "settings/ExitStatus.h"

namespace {

// Reads the arguments of `brindle list driver` into a command for the caller to carry out; nothing
// is listed here. The table below declares the command's option and serves twice, once to tell the
// parser what to accept and once to store what was given. Each way out carries the help command,
// and one that fails carries the error in place of a filled command.
const DeclaredOption ListOwn[] = {
    {.name = "json",
     .value = nullptr,
     .kind = DeclaredOption::Kind::Flag,
     .into = &RunOptions::json,
     .help = "Prints the listing as one JSON object."},
};

} // namespace

CommandReading ReadListCommand(const QStringList& arguments) {
    const QString helpCommand = QStringLiteral("brindle list");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Prints the driver library's devices, their modules and the ports of each,\n"
                       "numbered as 'brindle run driver' takes them, and where each device comes\n"
                       "from: the simulated boards, or a real board's comedi driver and node."));
    parser.addPositionalArgument(QStringLiteral("driver"),
                                 QStringLiteral("What to list: the driver library's devices."));
    parser.addOptions(OptionList(ListOwn));
    // The numbers come from the exit status constants, so the help follows them.
    const QString epilogue =
        QStringLiteral("Exit status: %1 when listed, %2 when the driver library failed, %3 for a "
                       "bad\nargument.\n")
            .arg(ExitPassed)
            .arg(ExitCutShort)
            .arg(ExitBadUsage);
    // The first argument is dropped before parsing. A reading returned here already settles the
    // matter and is passed on as it is; otherwise the parser holds the parsed words for the checks
    // below.
    if (auto reading =
            ParseCommandWords(parser, arguments.mid(1),
                              QStringLiteral("Usage: brindle list driver"), epilogue, helpCommand))
        return *reading;
    // Compares the whole list, so no word, another word and "driver driver" are all refused.
    if (parser.positionalArguments() != QStringList{QStringLiteral("driver")})
        return CommandReading::failed(
            QStringLiteral("'list' lists the driver's devices: brindle list driver"), helpCommand);
    CliCommand command;
    command.kind = CliCommand::Kind::ListDriver;
    // The option is stored in the command's RunOptions, where the table's member pointer leads. On
    // an error the half-filled command is dropped for an empty one.
    if (const OptionCheck check = ReadOptions(ListOwn, parser, command.run))
        return {{}, check, helpCommand};
    return {command, std::nullopt, helpCommand};
}
