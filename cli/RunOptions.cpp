/*
 * Turns the program's arguments into a CliCommand: what to do and its checked settings, or
 * Kind::Done with an exit status when help was printed or the input was refused. ParseCliCommand
 * chooses a parser by the second word; parseRun and parseDoctor declare their options, parse, and
 * only then read values through the small checking helpers. Those helpers report a bad value
 * through fail, which prints it and throws Usage, and ParseCliCommand catches that, so the helpers
 * need no error results. The order of reading matters in one place: the serial protocol has to be
 * known before the address is judged.
 */
#include "RunOptions.h"

#include "settings/BoxChecks.h"

#include <QCommandLineParser>
#include <cstdio>
#include <limits>

namespace {

// Shared by the general help of run and the help of each test. Doctor prints its own list, since
// its status 1 means something else.
const char* const StatusHelp =
    "Exit status:\n"
    "  0   the run finished and every threshold held\n"
    "  1   a threshold failed (each one is named on standard error)\n"
    "  2   the run could not start or was cut short (device not opened,\n"
    "      connection refused or not answered, --max-errors reached,\n"
    "      Ctrl-C), or --samples or --plot could not be written\n"
    "  64  a bad option or value\n";

// Printed when help is asked for before a test is named; the options cannot be listed yet, as they
// depend on the test.
const char* const RunHelp =
    "Usage: brindle run TEST [options]\n"
    "Runs one test with no window and prints its figures.\n\n"
    "Tests:\n"
    "  serial   a module on a serial line (ASCII commands or Modbus/RTU)\n"
    "  socket   a Modbus/TCP module over a plain socket\n"
    "  library  a Modbus/TCP module through the module library\n"
    "  driver   a board behind the driver library\n\n"
    "'brindle run TEST --help' lists the options of a test; 'brindle list driver'\n"
    "lists the driver library's devices, modules and ports; 'brindle doctor DEVICE'\n"
    "tells what is behind a serial device.\n\n";

// Thrown to leave a parser from any depth. It carries only the exit status, because the message
// has been printed by then.
struct Usage {
    int status;
};

// Being noreturn, it lets callers use a checked value straight after the test, such as *port in
// portOption. The message is passed as an argument of the format, not as the format, so a percent
// sign typed by the user is printed as it is.
[[noreturn]] void fail(const QString& message, const QString& helpCommand) {
    std::fprintf(stderr, "brindle: %s\nTry '%s --help' for the options.\n", qPrintable(message),
                 qPrintable(helpCommand));
    throw Usage{ExitBadUsage};
}

// Both bounds are inclusive and are checked in 64 bits, before callers cast to a narrower type:
// 99999999999 for --max-errors is refused here rather than wrapped by the cast.
std::int64_t wholeNumber(const QString& text, const QString& option, std::int64_t low,
                         std::int64_t high, const QString& helpCommand) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // The ok flag is needed besides the range, because a failed conversion gives 0, which
    // --max-timeouts would accept. The user's text is filled in last, so that a %1 typed in it is
    // not taken for a placeholder.
    if (!ok || value < low || value > high)
        fail(QStringLiteral("--%1 needs a whole number from %2 to %3, not '%4'")
                 .arg(option)
                 .arg(low)
                 .arg(high)
                 .arg(text),
             helpCommand);
    return value;
}

double positiveNumber(const QString& text, const QString& option, const QString& helpCommand) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= 0) || value == std::numeric_limits<double>::infinity())
        fail(QStringLiteral("--%1 needs a number of 0 or more, not '%2'").arg(option, text),
             helpCommand);
    return value;
}

// A value name makes the option take an argument; without one it is a flag.
QCommandLineOption option(const char* name, const char* help, const char* value = nullptr) {
    return value
               ? QCommandLineOption(QLatin1String(name), QLatin1String(help), QLatin1String(value))
               : QCommandLineOption(QLatin1String(name), QLatin1String(help));
}

// Parses `arguments` (from the test's name on) with `parser`; prints the
// help and returns false when it was asked for.
bool parseOrFail(QCommandLineParser& parser, const QStringList& arguments,
                 const QString& helpCommand) {
    // Added here for every test, so callers must not declare h or help themselves, and must have
    // added their own options before the call.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    // parse() takes the first element, here the test's name, for the program's name and skips it.
    // Unlike process(), it neither prints nor exits, which leaves both to this function.
    if (!parser.parse(arguments))
        fail(parser.errorText(), helpCommand);
    // Looked at before anything is required, so --help works without --device or --host. An
    // unknown option beside it is still an error, as that fails above.
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // The parser names the program by its file; the help names the command.
        const qsizetype options = text.indexOf(QStringLiteral("\n"));
        // Only the first line is replaced; the rest, from its line break on, is kept. For the
        // serial test it becomes "Usage: brindle run serial [options]".
        text = QStringLiteral("Usage: ") + helpCommand + QStringLiteral(" [options]") +
               text.mid(options);
        std::fputs(qPrintable(text), stdout);
        std::fputs("\n", stdout);
        std::fputs(StatusHelp, stdout);
        return false;
    }
    // A test takes options only, so a device given without --device is refused by name rather than
    // ignored.
    if (!parser.positionalArguments().isEmpty())
        fail(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()),
             helpCommand);
    return true;
}

// An option left out and one given as --device= both read as an empty string, and both are
// refused. Callers also use it for optional settings, after isSet, where it only keeps out the
// empty value.
QString required(const QCommandLineParser& parser, const QString& name,
                 const QString& helpCommand) {
    const QString value = parser.value(name);
    if (value.isEmpty())
        fail(QStringLiteral("--%1 is needed, and not empty").arg(name), helpCommand);
    return value;
}

std::uint16_t portOption(const QCommandLineParser& parser, const QString& helpCommand) {
    if (!parser.isSet(QStringLiteral("port")))
        return 502;
    const QString text = parser.value(QStringLiteral("port"));
    const auto port = AcceptedPort(text);
    // An empty result is refused before it is dereferenced; fail does not return.
    if (!port)
        fail(QStringLiteral("Invalid port number! '%1' is not a port from 1 to 65535").arg(text),
             helpCommand);
    return static_cast<std::uint16_t>(*port);
}

// --baud, --protocol, --address and --keep-latency, as the window's speed
// list and address box take them.
void readLineOptions(const QCommandLineParser& parser, SerialRun& serial,
                     const QString& helpCommand) {
    // The names must have been declared to the parser. Both callers, the serial test and doctor,
    // declare the four that are read here.
    const auto has = [&](const char* name) { return parser.isSet(QLatin1String(name)); };
    const auto text = [&](const char* name) { return parser.value(QLatin1String(name)); };
    if (has("baud")) {
        const QString baud = text("baud");
        static const QStringList speeds{QStringLiteral("9600"), QStringLiteral("19200"),
                                        QStringLiteral("38400"), QStringLiteral("57600"),
                                        QStringLiteral("115200")};
        // Compared as text, so 09600 is refused as well, and the toInt below cannot fail.
        if (!speeds.contains(baud))
            fail(QStringLiteral("--baud must be one of %1, not '%2'")
                     .arg(speeds.join(QStringLiteral(", ")), baud),
                 helpCommand);
        serial.baud = baud.toInt();
    }
    // Read before the address, whose check depends on it. Without the option the protocol already
    // in serial stands.
    if (has("protocol")) {
        const QString protocol = text("protocol");
        if (protocol == QLatin1String("ascii"))
            serial.protocol = SerialProtocol::Ascii;
        else if (protocol == QLatin1String("rtu"))
            serial.protocol = SerialProtocol::ModbusRtu;
        else
            fail(QStringLiteral("--protocol must be ascii or rtu, not '%1'").arg(protocol),
                 helpCommand);
    }
    if (has("address")) {
        // This holds in whatever order the two were typed: --address 5 --protocol rtu is refused,
        // rather than the address being silently dropped.
        if (serial.protocol == SerialProtocol::ModbusRtu)
            fail(QStringLiteral("--address is for the ascii protocol; Modbus/RTU asks unit 1"),
                 helpCommand);
        const auto address = AcceptedAddress(text("address"));
        if (!address)
            fail(QStringLiteral("Invalid address! '%1' is not an address from 0 to 255")
                     .arg(text("address")),
                 helpCommand);
        serial.address = *address;
    }
    // Set in every case, so without the option low latency is asked for, whatever the field held
    // before.
    serial.lowLatency = !has("keep-latency");
}

const char* const KeepLatencyHelp =
    "Makes no low-latency request: the device keeps its own setting.";

// Does its own parsing instead of calling parseOrFail, which refuses positional arguments and
// prints the exit statuses of a run.
CliCommand parseDoctor(const QStringList& arguments) {
    const QString helpCommand = QStringLiteral("brindle doctor");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Tells what is behind a serial device: its kernel driver, the USB adapter and its\n"
        "latency timer, the line's limit at a speed, and the cap the timer sets on a\n"
        "request/reply loop. Opens the device as a run does, asking for low latency."));
    parser.addPositionalArgument(QStringLiteral("DEVICE"), QStringLiteral("The serial device."));
    parser.addOptions(
        {option("baud", "Line speed: 9600 (default), 19200, 38400, 57600 or 115200.", "N"),
         option("protocol", "ascii (default) or rtu (Modbus/RTU).", "NAME"),
         option("address", "The ASCII module's address, 0 to 255 (default 1).", "N"),
         option("keep-latency", KeepLatencyHelp),
         option("sysfs", "Where sysfs is (default /sys), e.g. a copy from another machine.",
                "DIR")});
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    parser.addOption(help);
    // From the second word on: "doctor" stands where the parser expects the program's name.
    if (!parser.parse(arguments.mid(1)))
        fail(parser.errorText(), helpCommand);
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        text = QStringLiteral("Usage: brindle doctor [options] DEVICE") +
               text.mid(text.indexOf(QLatin1Char('\n')));
        std::fputs(qPrintable(text), stdout);
        std::fputs("\nExit status: 0 when nothing holds a request/reply loop below the line's\n"
                   "limit, 1 when the adapter's latency timer does, 2 when the device could\n"
                   "not be opened, 64 for a bad option or value.\n",
                   stdout);
        return {CliCommand::Kind::Done, {}, {}, 0};
    }
    const QStringList positional = parser.positionalArguments();
    // An empty DEVICE, as from an unset shell variable in quotes, counts as none given.
    if (positional.isEmpty() || positional.first().isEmpty())
        fail(QStringLiteral("doctor needs the serial device"), helpCommand);
    if (positional.size() > 1)
        fail(QStringLiteral("unexpected argument '%1'").arg(positional[1]), helpCommand);
    CliCommand command;
    command.kind = CliCommand::Kind::Doctor;
    command.doctor.serial.device = positional.first();
    readLineOptions(parser, command.doctor.serial, helpCommand);
    // Left out, sysRoot keeps its default of /sys; given but empty, it is an error.
    if (parser.isSet(QStringLiteral("sysfs")))
        command.doctor.sysRoot = required(parser, QStringLiteral("sysfs"), helpCommand);
    return command;
}

CliCommand parseRun(const QStringList& arguments) {
    CliCommand command;
    command.kind = CliCommand::Kind::Run;
    RunOptions& run = command.run;
    // value(2) gives an empty string when the list is too short, where indexing would be out of
    // bounds. The test has to be known before parsing, because it decides which options exist:
    // --port is a TCP port for socket and library but a board's port for driver.
    const QString testName = arguments.value(2);
    if (testName.isEmpty() || testName == QLatin1String("--help") ||
        testName == QLatin1String("-h")) {
        // No test at all is a usage error, told on standard error; asking for help is a success,
        // printed on standard output.
        if (testName.isEmpty()) {
            std::fputs("brindle: 'run' needs a test: serial, socket, library or driver\n"
                       "Try 'brindle run --help'.\n",
                       stderr);
            return {CliCommand::Kind::Done, {}, {}, ExitBadUsage};
        }
        std::fputs(RunHelp, stdout);
        std::fputs(StatusHelp, stdout);
        return {CliCommand::Kind::Done, {}, {}, 0};
    }
    const QString helpCommand = QStringLiteral("brindle run ") + testName;
    QCommandLineParser parser;
    if (testName == QLatin1String("serial")) {
        run.test = HeadlessTest::Serial;
        parser.setApplicationDescription(QStringLiteral("Measures a module on a serial line."));
        parser.addOptions(
            {option("device", "The serial device, /dev/ttyUSB0 for one.", "PATH"),
             option("baud", "Line speed: 9600 (default), 19200, 38400, 57600 or 115200.", "N"),
             option("protocol", "ascii (default) or rtu (Modbus/RTU).", "NAME"),
             option("address", "The ASCII module's address, 0 to 255 (default 1).", "N"),
             option("keep-latency", KeepLatencyHelp)});
    } else if (testName == QLatin1String("socket") || testName == QLatin1String("library")) {
        run.test =
            testName == QLatin1String("socket") ? HeadlessTest::Socket : HeadlessTest::Library;
        parser.setApplicationDescription(
            run.test == HeadlessTest::Socket
                ? QStringLiteral("Measures a Modbus/TCP module over a plain socket.")
                : QStringLiteral("Measures a Modbus/TCP module through the module library."));
        parser.addOptions({option("host", "The module's host name or address.", "HOST"),
                           option("port", "The module's port, 1 to 65535 (default 502).", "P")});
    } else if (testName == QLatin1String("driver")) {
        run.test = HeadlessTest::Driver;
        parser.setApplicationDescription(
            QStringLiteral("Measures a board behind the driver library."));
        parser.addOptions(
            {option("device", "The device: its number in 'brindle list driver', or its name.",
                    "N|NAME"),
             option("module", "For a device with modules: the module's number or name.", "N|NAME"),
             option("port", "The 8-bit port to read (default 0).", "N")});
    } else {
        // Points at the general help, as an unknown test has none of its own. Since fail throws,
        // run.test is set on every path that goes on.
        fail(QStringLiteral("unknown test '%1': serial, socket, library or driver").arg(testName),
             QStringLiteral("brindle run"));
    }
    // Added after the test's own options, so the help lists those first.
    parser.addOptions(
        {option("duration",
                "Length of the run in ms (default 5000); the exchange that "
                "completes at or after its end still counts.",
                "MS"),
         option("timeout", "A reply not complete in this time is a time-out (default 1000).", "MS"),
         option("max-errors", "Ends the run once N time-outs and bad replies were counted.", "N"),
         option("json", "Prints the figures as one JSON object."),
         option("samples", "Writes each exchange's response time to FILE.csv after the run.",
                "FILE"),
         option("plot", "Draws the response-time histogram and the rate into FILE.png.", "FILE"),
         option("min-rate", "Threshold: at least X msg/sec.", "X"),
         option("max-p99", "Threshold: the 99th percentile response time at most MS.", "MS"),
         option("max-timeouts", "Threshold: at most N time-outs.", "N")});
    // False means only that the help was printed; errors have thrown by then.
    if (!parseOrFail(parser, arguments.mid(2), helpCommand))
        return {CliCommand::Kind::Done, {}, {}, 0};

    const auto has = [&](const char* name) { return parser.isSet(QLatin1String(name)); };
    const auto text = [&](const char* name) { return parser.value(QLatin1String(name)); };
    switch (run.test) {
    case HeadlessTest::Serial:
        run.serial.device = required(parser, QStringLiteral("device"), helpCommand);
        readLineOptions(parser, run.serial, helpCommand);
        break;
    case HeadlessTest::Socket:
    case HeadlessTest::Library:
        run.host = required(parser, QStringLiteral("host"), helpCommand);
        run.port = portOption(parser, helpCommand);
        break;
    case HeadlessTest::Driver:
        run.driverDevice = required(parser, QStringLiteral("device"), helpCommand);
        // Not required, as only some devices have modules; whether this one does is not checked
        // here.
        if (has("module"))
            run.driverModule = required(parser, QStringLiteral("module"), helpCommand);
        if (has("port"))
            run.driverPort = static_cast<std::uint16_t>(
                wholeNumber(text("port"), QStringLiteral("port"), 0, 254, helpCommand));
        break;
    }
    // Half of the 32-bit range, 1,073,741,823 ms: even the longest duration and the longest
    // timeout added together, 2,147,483,646, still fit a signed 32-bit number.
    constexpr std::int64_t maxMs = std::numeric_limits<std::int32_t>::max() / 2;
    if (has("duration"))
        run.durationMs = static_cast<std::int32_t>(
            wholeNumber(text("duration"), QStringLiteral("duration"), 1, maxMs, helpCommand));
    if (has("timeout"))
        run.timeoutMs = static_cast<std::int32_t>(
            wholeNumber(text("timeout"), QStringLiteral("timeout"), 1, maxMs, helpCommand));
    // The least is 1 because 0 in maxErrors means never to end early; that is asked for by leaving
    // the option out.
    if (has("max-errors"))
        run.maxErrors = static_cast<std::int32_t>(
            wholeNumber(text("max-errors"), QStringLiteral("max-errors"), 1,
                        std::numeric_limits<std::int32_t>::max(), helpCommand));
    run.json = has("json");
    // An empty path would look the same as no --samples at all, so required refuses it instead of
    // losing the request.
    if (has("samples"))
        run.samplesPath = required(parser, QStringLiteral("samples"), helpCommand);
    if (has("plot"))
        run.plotPath = required(parser, QStringLiteral("plot"), helpCommand);
    // Each threshold stays without a value unless it was given, which keeps 0 meaningful:
    // --max-timeouts 0 allows no time-out, while leaving it out sets no limit.
    if (has("min-rate"))
        run.thresholds.minRate =
            positiveNumber(text("min-rate"), QStringLiteral("min-rate"), helpCommand);
    if (has("max-p99"))
        run.thresholds.maxP99Ms =
            positiveNumber(text("max-p99"), QStringLiteral("max-p99"), helpCommand);
    // The bound is that of the signed type wholeNumber works in; with a least of 0 the cast to
    // unsigned changes nothing.
    if (has("max-timeouts"))
        run.thresholds.maxTimeouts = static_cast<std::uint64_t>(
            wholeNumber(text("max-timeouts"), QStringLiteral("max-timeouts"), 0,
                        std::numeric_limits<std::int64_t>::max(), helpCommand));
    return command;
}

CliCommand parseList(const QStringList& arguments) {
    const QString what = arguments.value(2);
    // Looked at before the number of words, so anything after --help is ignored.
    if (what == QLatin1String("--help") || what == QLatin1String("-h")) {
        std::fputs("Usage: brindle list driver\n"
                   "Prints the driver library's devices, their modules and the ports of each,\n"
                   "numbered as 'brindle run driver' takes them.\n\n"
                   "Exit status: 0 when listed, 2 when the driver library failed, 64 for a bad\n"
                   "argument.\n",
                   stdout);
        return {CliCommand::Kind::Done, {}, {}, 0};
    }
    // A bare "list" arrives here too, as an empty word. More than three words means something
    // follows "driver", which takes no arguments.
    if (what != QLatin1String("driver") || arguments.size() > 3) {
        std::fprintf(stderr, "brindle: 'list' lists the driver's devices: brindle list driver\n");
        return {CliCommand::Kind::Done, {}, {}, ExitBadUsage};
    }
    return {CliCommand::Kind::ListDriver, {}, {}, 0};
}

} // namespace

// Gives the same words that parseRun accepts, so a renamed test has to change in both.
QString HeadlessTestName(HeadlessTest test) {
    switch (test) {
    case HeadlessTest::Serial:
        return QStringLiteral("serial");
    case HeadlessTest::Socket:
        return QStringLiteral("socket");
    case HeadlessTest::Library:
        return QStringLiteral("library");
    case HeadlessTest::Driver:
        return QStringLiteral("driver");
    }
    // Reached only by a value outside the enumerators, which gives an empty name.
    return {};
}

// An exact, case-sensitive match. Keep it in step with ParseCliCommand, which takes a word it does
// not know for run.
bool IsCliCommand(const QString& word) {
    return word == QLatin1String("run") || word == QLatin1String("list") ||
           word == QLatin1String("doctor");
}

CliCommand ParseCliCommand(const QStringList& arguments) {
    try {
        const QString word = arguments.value(1);
        if (word == QLatin1String("list"))
            return parseList(arguments);
        if (word == QLatin1String("doctor"))
            return parseDoctor(arguments);
        // The word itself is not checked again, so callers should have asked IsCliCommand first;
        // otherwise any other word followed by "serial" would be parsed as a run.
        return parseRun(arguments);
    } catch (const Usage& usage) {
        // The message is already on standard error, so only the status is handed on. Exceptions of
        // other types pass through to the caller.
        return {CliCommand::Kind::Done, {}, {}, usage.status};
    }
}
