// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppOptions.h"

#include "cli/CliCommand.h"
#include "cli/DeclaredOption.h"
#include "settings/ExitStatus.h"

#include <QCommandLineParser>
#include <cstdio>

namespace {

// Turns the window program's command line into AppOptions. The table WindowOptions drives it:
// ParseAppOptions hands the same rows to OptionList, which declares them to the parser, and to
// ReadOptions, which reads their values, so what is declared and what is read stay in step. The
// row readers print nothing; they return a UsageError, and usageError writes it to standard error
// and supplies the exit status.
int usageError(const QString& message) {
    std::fprintf(stderr, "brindle: %s\nTry 'brindle --help' for the options.\n",
                 qPrintable(message));
    return ExitBadUsage;
}

using WindowOption = OptionOf<AppOptions>;

// A text of the window's: a device, the host box's start text.
template <QString AppOptions::*Text>
OptionCheck readText(const WindowOption& declared, const QCommandLineParser& parser,
                     AppOptions& options) {
    // If an option is given twice, value() returns the last one. For an option that was not given
    // it returns an empty string, which the next test refuses, so this reader must run only for
    // options that are set.
    const QString value = parser.value(QLatin1String(declared.name));
    // Empty text means "not given" in AppOptions::host, so accepting `--host ""` would silently
    // bring back the window's default.
    if (value.isEmpty())
        return UsageError{QStringLiteral("--%1 needs a value that is not empty")
                              .arg(QLatin1String(declared.name))};
    options.*Text = value;
    return std::nullopt;
}

// The port box's start text, checked as the box checks it, in plain decimal.
OptionCheck readPort(const WindowOption& declared, const QCommandLineParser& parser,
                     AppOptions& options) {
    const QString text = parser.value(QLatin1String(declared.name));
    const auto accepted = StrictWholeNumber(text, 1, 65535);
    if (!accepted)
        return UsageError{
            // Both texts go into one arg() call, so a "%1" or "%2" typed by the user is shown as
            // typed and not filled in again.
            QStringLiteral("%1 '%2' is not a port from 1 to 65535").arg(InvalidPortText, text)};
    // Stores the digits of the checked number instead of the typed text, which keeps the promise
    // made at AppOptions::port.
    options.port = QString::number(*accepted);
    return std::nullopt;
}

// A row with an `own` reader checks and stores its value itself; the Flag row takes no value
// (nullptr) and names its bool field in `into`. Designated initializers must keep the order in
// which the fields are declared.
const WindowOption WindowOptions[] = {
    {.name = "com1",
     .value = "DEVICE",
     .kind = WindowOption::Kind::Own,
     .own = readText<&AppOptions::com1>,
     .madeHelp =
         [] {
             return QStringLiteral("Serial device used for COM1 (default %1).")
                 .arg(DefaultCom1Device);
         }},
    {.name = "com2",
     .value = "DEVICE",
     .kind = WindowOption::Kind::Own,
     .own = readText<&AppOptions::com2>,
     .madeHelp =
         [] {
             return QStringLiteral("Serial device used for COM2 (default %1).")
                 .arg(DefaultCom2Device);
         }},
    {.name = "host",
     .value = "ADDRESS",
     .kind = WindowOption::Kind::Own,
     .own = readText<&AppOptions::host>,
     .madeHelp =
         [] {
             return QStringLiteral("Start text of the Ethernet host address box (default %1).")
                 .arg(DefaultModuleHost);
         }},
    {.name = "port",
     .value = "PORT",
     .kind = WindowOption::Kind::Own,
     .own = readPort,
     .madeHelp =
         [] {
             // The range in this text is written by hand and must follow the limits in readPort.
             return QStringLiteral("Start text of the Ethernet port box, 1 to 65535 (default %1).")
                 .arg(ModbusTcpPort);
         }},
    {.name = "keep-latency",
     .value = nullptr,
     .kind = WindowOption::Kind::Flag,
     .into = &AppOptions::keepLatency,
     .help = "Makes no low-latency request when a serial test opens its line."},
};

} // namespace

// After an error `options` may be partly filled, for instance with com1 set and the port refused,
// so a caller must not use it once a status is returned.
std::optional<int> ParseAppOptions(const QStringList& arguments, AppOptions& options) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Measures how many request/reply exchanges per second a DIO module or "
            "board sustains.\n\nWith no command the window opens. Commands that need "
            "no display:\n"
            "  brindle run TEST [options]  runs serial, socket, library or driver and "
            "prints its figures\n"
            "  brindle list driver         lists the driver library's devices and "
            "ports\n"
            "  brindle doctor DEVICE       tells what is behind a serial device\n"
            "  brindle scan serial|socket  finds the units that answer on a line or "
            "behind a gateway\n"
            "  brindle compare BASE NEW    compares two runs' JSON\n"
            "  brindle merge RUN RUN...    adds up runs measured side by side\n"
            "  brindle serve [options]     serves Modbus/TCP targets' figures to Prometheus\n"
            "'brindle run --help' tells more.\n\nExit status: %1 when the window was "
            "closed, %2 when it could not open (no display), %3 for a bad option or "
            "value.")
            .arg(ExitPassed)
            .arg(ExitCutShort)
            .arg(ExitBadUsage));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Shows Brindle's version and licence."));
    parser.addOptions(QList<QCommandLineOption>{help, version} + OptionList(WindowOptions));
    // parse(), unlike process(), neither prints nor exits on an error or on --help, which lets
    // main finish standard output itself.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    // Help comes before the checks of arguments and values, so `--help --port 0` still prints the
    // help; an unknown option has already failed in parse().
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        // A returned 0 is still a value in the optional and ends the program; only std::nullopt
        // lets the window open.
        return 0;
    }
    if (parser.isSet(version)) {
        std::fputs(qPrintable(VersionText()), stdout);
        return 0;
    }
    // main looks for a command only in the first argument, so in `--com1 X run` the word "run"
    // ends up here.
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    if (const OptionCheck check = ReadOptions(WindowOptions, parser, options))
        return usageError(check->message);
    return std::nullopt;
}
