// SPDX-License-Identifier: GPL-3.0-or-later
// The reading that every command's words share: the parser, and its help.
#include "CliCommand.h"
#include "settings/ExitStatus.h"

#include <cstdio>

// Holds what the commands' readers have in common: the version text, and one parse that answers
// --version and --help itself. A reader adds its own options and positional arguments to the
// parser first, then calls the parse. An empty result means the parser holds the words and the
// reader goes on; any other result is final and the reader returns it as it is.
QString VersionText() {
    return QStringLiteral(
        "brindle " BRINDLE_VERSION "\n"
        "Copyright (C) 2026 The Brindle developers\n"
        "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
        "This is free software: you are free to change and redistribute it.\n"
        "There is NO WARRANTY, to the extent permitted by law.\n");
}

std::optional<CommandReading> ParseCommandWords(QCommandLineParser& parser,
                                                const QStringList& arguments, const QString& usage,
                                                const QString& epilogue,
                                                const QString& helpCommand) {
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Shows Brindle's version and licence."));
    parser.addOptions({help, version});
    // parse() only reports a failure, where process() would print and exit by itself. As it comes
    // first, an unknown option beside --help gives the error and not the help.
    if (!parser.parse(arguments))
        return CommandReading::failed(parser.errorText(), helpCommand);
    if (parser.isSet(version)) {
        std::fputs(qPrintable(VersionText()), stdout);
        return CommandReading{CliCommand::done(ExitPassed), std::nullopt, helpCommand};
    }
    if (!parser.isSet(help))
        return std::nullopt;
    // helpText() opens with a "Usage:" line. The cut is made at its newline, which is kept, so
    // `usage` takes the place of that line alone and may itself have several lines.
    QString text = parser.helpText();
    // The parser names the program by its file; the help names the command.
    text = usage + text.mid(text.indexOf(QLatin1Char('\n')));
    std::fputs(qPrintable(text), stdout);
    std::fputs("\n", stdout);
    std::fputs(qPrintable(epilogue), stdout);
    return CommandReading{CliCommand::done(ExitPassed), std::nullopt, helpCommand};
}
