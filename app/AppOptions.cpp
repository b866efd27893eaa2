// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppOptions.h"

#include "cli/CliCommand.h"
#include "settings/ExitStatus.h"

#include <QCommandLineParser>
#include <cstdio>

namespace {

int usageError(const QString& message) {
    std::fprintf(stderr, "brindle: %s\nTry 'brindle --help' for the options.\n",
                 qPrintable(message));
    return ExitBadUsage;
}

} // namespace

std::optional<int> ParseAppOptions(const QStringList& arguments, AppOptions& options) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures how many request/reply exchanges per second a DIO module or "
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
                       "'brindle run --help' tells more.\n\nExit status: %1 when the window was "
                       "closed, %2 when it could not open (no display), %3 for a bad option or "
                       "value.")
            .arg(ExitPassed)
            .arg(ExitCutShort)
            .arg(ExitBadUsage));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption com1(
        QStringLiteral("com1"),
        QStringLiteral("Serial device used for COM1 (default %1).").arg(DefaultCom1Device),
        QStringLiteral("DEVICE"));
    const QCommandLineOption com2(
        QStringLiteral("com2"),
        QStringLiteral("Serial device used for COM2 (default %1).").arg(DefaultCom2Device),
        QStringLiteral("DEVICE"));
    const QCommandLineOption host(
        QStringLiteral("host"),
        QStringLiteral("Start text of the Ethernet host address box (default %1).")
            .arg(DefaultModuleHost),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Start text of the Ethernet port box, 1 to 65535 (default %1).")
            .arg(ModbusTcpPort),
        QStringLiteral("PORT"));
    const QCommandLineOption keepLatency(
        QStringLiteral("keep-latency"),
        QStringLiteral("Makes no low-latency request when a serial test opens its line."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Shows Brindle's version and licence."));
    parser.addOptions({help, version, com1, com2, host, port, keepLatency});
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::fputs(qPrintable(VersionText()), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    const struct {
        const QCommandLineOption& option;
        QString& value;
    } texts[] = {{com1, options.com1}, {com2, options.com2}, {host, options.host}};
    for (const auto& t : texts) {
        if (!parser.isSet(t.option))
            continue;
        t.value = parser.value(t.option);
        if (t.value.isEmpty())
            return usageError(QStringLiteral("--%1 needs a value that is not empty")
                                  .arg(t.option.names().first()));
    }
    options.keepLatency = parser.isSet(keepLatency);
    if (parser.isSet(port)) {
        const QString text = parser.value(port);
        const auto accepted = StrictWholeNumber(text, 1, 65535);
        if (!accepted)
            return usageError(
                QStringLiteral("%1 '%2' is not a port from 1 to 65535").arg(InvalidPortText, text));
        options.port = QString::number(*accepted);
    }
    return std::nullopt;
}
