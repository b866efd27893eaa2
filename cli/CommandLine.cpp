// SPDX-License-Identifier: GPL-3.0-or-later
#include "CommandLine.h"

#include "settings/ExitStatus.h"

#include <cstdio>

// Picks the reader for a command line by its first word and turns what that reader found into a
// command to carry out. The words tested here are those the choice below tells apart, so a new
// command has to be added in both places. A reader's error ends here: it is printed and becomes a
// Done command with the status for bad usage.
bool IsCliCommand(const QString& word) {
    return word == QLatin1String("run") || word == QLatin1String("list") ||
           word == QLatin1String("doctor") || word == QLatin1String("compare") ||
           word == QLatin1String("merge") || word == QLatin1String("scan") ||
           word == QLatin1String("serve");
}

CliCommand ParseCliCommand(const QStringList& arguments) {
    const QString word = arguments.value(1);
    // Each reader gets the whole list, program name included. `run` has no test of its own: it is
    // what remains, so an unknown word, or none, also goes to ReadRunCommand.
    const CommandReading reading = word == QLatin1String("list")     ? ReadListCommand(arguments)
                                   : word == QLatin1String("doctor") ? ReadDoctorCommand(arguments)
                                   : word == QLatin1String("compare")
                                       ? ReadCompareCommand(arguments)
                                   : word == QLatin1String("merge") ? ReadMergeCommand(arguments)
                                   : word == QLatin1String("scan")  ? ReadScanCommand(arguments)
                                   : word == QLatin1String("serve") ? ReadServeCommand(arguments)
                                                                    : ReadRunCommand(arguments);
    if (!reading.error)
        return reading.command;
    std::fprintf(stderr, "brindle: %s\nTry '%s --help' for the options.\n",
                 qPrintable(reading.error->message), qPrintable(reading.helpCommand));
    return CliCommand::done(ExitBadUsage);
}
