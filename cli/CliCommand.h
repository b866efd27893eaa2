// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCommandLineOption>
#include <QList>

#include "OptionReading.h"
#include "RunOptions.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

// What the command line asks when its first word is `run`, `list`,
// `doctor`, `compare`, `merge` or `scan`.
struct CliCommand {
    enum class Kind { Run, ListDriver, Doctor, Compare, Merge, Scan, Done };
    Kind kind = Kind::Done;
    RunOptions run;
    DoctorOptions doctor;
    ScanOptions scan;
    CompareOptions compare;
    MergeOptions merge;
    int exitStatus = 0; // for Done: after --help, or a usage error already printed

    static CliCommand done(int status) {
        CliCommand command;
        command.exitStatus = status;
        return command;
    }
};

// What reading one command's words gave: the command, or what is wrong
// with them and which command's help tells more.
struct CommandReading {
    CliCommand command;
    std::optional<UsageError> error;
    QString helpCommand;

    static CommandReading failed(const QString& message, const QString& helpCommand) {
        return {{}, UsageError{message}, helpCommand};
    }
};

// Each command's own reading, from its first word on.
CommandReading ReadRunCommand(const QStringList& arguments);
CommandReading ReadListCommand(const QStringList& arguments);
CommandReading ReadDoctorCommand(const QStringList& arguments);
CommandReading ReadCompareCommand(const QStringList& arguments);
CommandReading ReadMergeCommand(const QStringList& arguments);
CommandReading ReadScanCommand(const QStringList& arguments);
CommandReading ReadServeCommand(const QStringList& arguments);
// The options `brindle serve` has beside those of `brindle run socket`.
QList<QCommandLineOption> ServeCommandOptions();
// The options of `brindle scan KIND` ("serial", "socket"); none for another.
QList<QCommandLineOption> ScanCommandOptions(const QString& kind);
// The options of `brindle doctor`, `brindle compare` and `brindle merge`.
QList<QCommandLineOption> DoctorCommandOptions();
QList<QCommandLineOption> CompareCommandOptions();
QList<QCommandLineOption> MergeCommandOptions();

// "brindle 0.1" and the licence, as --version prints them.
QString VersionText();

// Parses `arguments` with `parser` and its --help and --version options.
// Prints the version, or the help,
// headed by `usage` and followed by `epilogue`, when it was asked for.
// Returns a reading whose command is Done when the help was shown; an
// error when the words are not the command's; else nothing.
std::optional<CommandReading> ParseCommandWords(QCommandLineParser& parser,
                                                const QStringList& arguments, const QString& usage,
                                                const QString& epilogue,
                                                const QString& helpCommand);
