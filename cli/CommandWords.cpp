// SPDX-License-Identifier: GPL-3.0-or-later
// The reading that every command's words share: the parser, and its help.
#include "CliCommand.h"
#include "ExitStatus.h"

#include <cstdio>

std::optional<CommandReading> ParseCommandWords(QCommandLineParser& parser,
                                                const QStringList& arguments, const QString& usage,
                                                const QString& epilogue,
                                                const QString& helpCommand) {
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    if (!parser.parse(arguments))
        return CommandReading::failed(parser.errorText(), helpCommand);
    if (!parser.isSet(help))
        return std::nullopt;
    QString text = parser.helpText();
    // The parser names the program by its file; the help names the command.
    text = usage + text.mid(text.indexOf(QLatin1Char('\n')));
    std::fputs(qPrintable(text), stdout);
    std::fputs("\n", stdout);
    std::fputs(qPrintable(epilogue), stdout);
    return CommandReading{CliCommand::done(ExitPassed), std::nullopt, helpCommand};
}
