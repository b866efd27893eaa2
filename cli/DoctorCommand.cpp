// SPDX-License-Identifier: GPL-3.0-or-later
// `brindle doctor DEVICE [options]`
#include "CliCommand.h"
#include "LineOptions.h"
#include "settings/ExitStatus.h"

namespace {

// The options doctor has beyond those of the serial line. Kind::Text must go with a QString
// member, because OptionOf::read takes that alternative of `into` with std::get, which throws for
// another type.
const OptionOf<DoctorOptions> DoctorOwn[] = {
    {.name = "sysfs",
     .value = "DIR",
     .kind = OptionOf<DoctorOptions>::Kind::Text,
     .into = &DoctorOptions::sysRoot,
     .help = "Where sysfs is (default /sys), e.g. a copy from another machine."},
};

} // namespace

// ReadDoctorCommand gives this same list to its parser, so an option added to DoctorOwn is both
// listed and accepted.
QList<QCommandLineOption> DoctorCommandOptions() {
    return LineOptions() + OptionList(DoctorOwn);
}

CommandReading ReadDoctorCommand(const QStringList& arguments) {
    const QString helpCommand = QStringLiteral("brindle doctor");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Tells what is behind a serial device: its kernel driver, the USB adapter and its\n"
        "latency timer, the line's limit at a speed, and the cap the timer sets on a\n"
        "request/reply loop. Opens the device as a run does, asking for low latency."));
    parser.addPositionalArgument(QStringLiteral("DEVICE"), QStringLiteral("The serial device."));
    parser.addOptions(DoctorCommandOptions());
    const QString epilogue =
        QStringLiteral("Exit status: %1 when nothing holds a request/reply loop below the line's\n"
                       "limit, %2 when the adapter's latency timer does, %3 when the device could\n"
                       "not be opened, %4 for a bad option or value.\n")
            .arg(ExitPassed)
            .arg(ExitThreshold)
            .arg(ExitCutShort)
            .arg(ExitBadUsage);
    // The first word of `arguments` is left out of the parsing. When a reading comes back it is
    // the final answer, and nothing below runs.
    if (auto reading = ParseCommandWords(parser, arguments.mid(1),
                                         QStringLiteral("Usage: brindle doctor [options] DEVICE"),
                                         epilogue, helpCommand))
        return *reading;
    const QStringList positional = parser.positionalArguments();
    // An empty DEVICE, as a quoted but unset shell variable gives, is refused like a missing one.
    if (positional.isEmpty() || positional.first().isEmpty())
        return CommandReading::failed(QStringLiteral("doctor needs the serial device"),
                                      helpCommand);
    if (positional.size() > 1)
        return CommandReading::failed(QStringLiteral("unexpected argument '%1'").arg(positional[1]),
                                      helpCommand);
    CliCommand command;
    command.kind = CliCommand::Kind::Doctor;
    command.doctor.serial.device = positional.first();
    // The line's options go into the nested serial settings, doctor's own into the settings around
    // them. The second group is read just when the first had no error, so the first fault found is
    // the one reported.
    OptionCheck check = ReadLineOptions(parser, command.doctor.serial);
    if (!check)
        check = ReadOptions(DoctorOwn, parser, command.doctor);
    // On an error an empty command is returned, not the partly filled one.
    if (check)
        return {{}, check, helpCommand};
    return {command, std::nullopt, helpCommand};
}
