// SPDX-License-Identifier: GPL-3.0-or-later
// `brindle scan serial|socket [options]`
#include "CliCommand.h"
#include "LineOptions.h"
#include "ModbusOptions.h"
#include "TargetOptions.h"
#include "settings/ExitStatus.h"

#include <QStringList>
#include <algorithm>
#include <utility>

namespace {

// Reads the words of `brindle scan` into a command, or into a usage error with the help command to
// point to. Each kind of scan has tables of options, which say how a value is read and where it
// goes; the same tables make the parser's option list and drive the reading. Order matters in the
// reading: framings are built up from parity, stop bits and data bits in turn, and units come last
// because their range hangs on the protocols chosen. ReadScanCommand ties this together, from
// finding the kind to filling in the scan's options.
const QString HelpCommand = QStringLiteral("brindle scan");

// "1-247": every unit a serial line may address.
QString allRtuUnits() {
    return QStringLiteral("%1-%2").arg(LowestRtuUnit).arg(HighestRtuUnit);
}

// The speeds `--baud common` tries.
const std::vector<std::int32_t> CommonBauds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Tells whether the scan is to try `protocol`; the unit range and the check of the data bits both
// rest on it.
bool asks(const SerialScan& scan, SerialProtocol protocol) {
    return std::find(scan.protocols.begin(), scan.protocols.end(), protocol) !=
           scan.protocols.end();
}

// The units a scan may ask: a line's ASCII modules alone take every
// address, Modbus/RTU its units; a Modbus/TCP server every unit id.
std::pair<std::int32_t, std::int32_t> unitRange(const SerialScan& scan) {
    // With both protocols the narrower range of Modbus/RTU holds, as one list of units serves them
    // both.
    const bool asciiOnly =
        asks(scan, SerialProtocol::Ascii) && !asks(scan, SerialProtocol::ModbusRtu);
    return asciiOnly ? std::pair{0, HighestUnitId} : std::pair{LowestRtuUnit, HighestRtuUnit};
}
// The overload for a socket scan, where the range does not depend on the options. readUnits picks
// between the two by the type of its scan.
std::pair<std::int32_t, std::int32_t> unitRange(const SocketScan&) {
    return {0, HighestUnitId};
}

// The units of `text`, or the scan's default, every unit a line may address.
template <typename Scan> OptionCheck readUnits(const QString& text, Scan& scan) {
    // The range comes from the scan as read so far, so its protocols must be final before this
    // runs.
    const auto [low, high] = unitRange(scan);
    const auto list = NumberList(text, low, high);
    if (!list)
        return UsageError{QStringLiteral("--unit needs units from %1 to %2, a list like %3 or "
                                         "1,3,5-9, each once, not '%4'")
                              .arg(low)
                              .arg(high)
                              .arg(allRtuUnits(), text)};
    // Replaces whatever units the scan held, so a given list never adds to a default.
    scan.units.assign(list->begin(), list->end());
    return std::nullopt;
}

// The comma-separated words of `declared`, each one of `allowed` and once.
template <typename Scan>
std::optional<QStringList> words(const OptionOf<Scan>& declared, const QCommandLineParser& parser,
                                 const QStringList& allowed, OptionCheck& error) {
    const QString text = parser.value(QLatin1String(declared.name));
    // Empty parts are kept by the split, so an empty value, or "1,,2", holds an empty word that
    // `allowed` does not list and is refused.
    const QStringList given = text.split(QLatin1Char(','));
    for (const QString& word : given)
        if (!allowed.contains(word) || given.count(word) > 1) {
            // The reason goes out through `error`, as the returned optional has room for the words
            // only. Callers return `error` when they get none.
            error = UsageError{
                QStringLiteral("--%1 takes %2, comma-separated, not '%3'")
                    .arg(QLatin1String(declared.name), allowed.join(QStringLiteral(", ")), text)};
            return std::nullopt;
        }
    return given;
}

using SerialScanOption = OptionOf<SerialScan>;

OptionCheck readBauds(const SerialScanOption& declared, const QCommandLineParser& parser,
                      SerialScan& scan) {
    const QString text = parser.value(QLatin1String(declared.name));
    // Drops the default speed first, both to replace it and so that the search for repeats sees
    // only speeds from this list.
    scan.bauds.clear();
    // Taken only as the whole value: in "common,9600" the word is not a number and is refused
    // below.
    if (text == QLatin1String("common")) {
        scan.bauds = CommonBauds;
        return std::nullopt;
    }
    for (const QString& word : text.split(QLatin1Char(','))) {
        const auto baud = StrictWholeNumber(word, LowestHeadlessBaud, HighestHeadlessBaud);
        // Refuses a word that is no whole number in range, and a repeat: the second 9600 of
        // "9600,9600" is already in the list. The speeds read before it stay in `scan`, but
        // ReadScanCommand drops the command on an error.
        if (!baud || std::find(scan.bauds.begin(), scan.bauds.end(), *baud) != scan.bauds.end())
            return UsageError{QStringLiteral("--baud takes speeds from %1 to %2 bit/s, "
                                             "comma-separated, or 'common', not '%3'")
                                  .arg(LowestHeadlessBaud)
                                  .arg(HighestHeadlessBaud)
                                  .arg(text)};
        scan.bauds.push_back(static_cast<std::int32_t>(*baud));
    }
    return std::nullopt;
}

// The framings are every parity with every stop bit count, read in that
// order, each with the data bits.
OptionCheck readParities(const SerialScanOption& declared, const QCommandLineParser& parser,
                         SerialScan& scan) {
    // Also the order in which "all" lists the framings.
    const QStringList all{QStringLiteral("none"), QStringLiteral("even"), QStringLiteral("odd")};
    OptionCheck error;
    // "all" stands only by itself. Inside a list it goes to words(), which refuses it because
    // `all` holds just the three parities.
    const auto given = parser.value(QLatin1String(declared.name)) == QLatin1String("all")
                           ? std::optional(all)
                           : words(declared, parser, all, error);
    if (!given)
        return error;
    // Starts the list of framings afresh, with one for each parity and defaults for the rest. Stop
    // bits or data bits set before this would be lost, so parity has to be read first.
    scan.framings.clear();
    for (const QString& parity : *given) {
        SerialFraming framing;
        framing.parity = parity == QLatin1String("even")  ? SerialParity::Even
                         : parity == QLatin1String("odd") ? SerialParity::Odd
                                                          : SerialParity::None;
        scan.framings.push_back(framing);
    }
    return std::nullopt;
}

OptionCheck readStopBits(const SerialScanOption& declared, const QCommandLineParser& parser,
                         SerialScan& scan) {
    OptionCheck error;
    const auto given = words(declared, parser, {QStringLiteral("1"), QStringLiteral("2")}, error);
    if (!given)
        return error;
    // Multiplies the framings by the stop bit counts: none and even with 1,2 become none/1,
    // none/2, even/1, even/2. Without --parity it works on the default framing. The new list is
    // built apart because the old one is being walked.
    std::vector<SerialFraming> framings;
    for (const SerialFraming& parity : scan.framings)
        for (const QString& stop : *given) {
            SerialFraming framing = parity;
            // words() let through only "1" and "2", so the conversion cannot fail.
            framing.stopBits = stop.toInt();
            framings.push_back(framing);
        }
    scan.framings = framings;
    return std::nullopt;
}

OptionCheck readDataBits(const SerialScanOption& declared, const QCommandLineParser& parser,
                         SerialScan& scan) {
    std::int32_t dataBits = 8;
    // The limits come from the option's row in the table, 7 and 8, so the row and this check
    // cannot drift apart.
    if (auto error = ReadWhole(parser, declared.name, declared.low, declared.high, dataBits))
        return error;
    // One value for the whole list, unlike parity and stop bits, so the number of framings stays
    // the same. It must run after those two have built the list.
    for (SerialFraming& framing : scan.framings)
        framing.dataBits = dataBits;
    return std::nullopt;
}

OptionCheck readProtocols(const SerialScanOption& declared, const QCommandLineParser& parser,
                          SerialScan& scan) {
    OptionCheck error;
    const auto given =
        words(declared, parser,
              {QStringLiteral("rtu"), QStringLiteral("ascii"), QStringLiteral("both")}, error);
    if (!given)
        return error;
    scan.protocols.clear();
    // "both" passes both tests and adds RTU, then ASCII; "rtu" and "ascii" each pass one.
    // "rtu,ascii" therefore gives the same list as "both".
    for (const QString& protocol : *given) {
        if (protocol != QLatin1String("ascii"))
            scan.protocols.push_back(SerialProtocol::ModbusRtu);
        if (protocol != QLatin1String("rtu"))
            scan.protocols.push_back(SerialProtocol::Ascii);
    }
    return std::nullopt;
}

// parity, stop-bits and data-bits stand in the order their readers need: the first starts the list
// of framings, the second multiplies it, the third amends each entry. Keep new framing options in
// step with that.
const SerialScanOption SerialScanDeclarations[] = {
    {.name = "device",
     .value = "PATH",
     .kind = SerialScanOption::Kind::Text,
     .into = &SerialScan::device,
     .help = "The serial device, /dev/ttyUSB0 for one.",
     .needed = true},
    {.name = "baud",
     .value = "LIST|common",
     .kind = SerialScanOption::Kind::Own,
     .own = readBauds,
     .madeHelp =
         [] {
             // The speeds in the text are taken from CommonBauds and from a default SerialScan, so
             // the help follows when either changes.
             return QStringLiteral("The speeds to try, comma-separated, or 'common' for %1 to %2 "
                                   "(default %3).")
                 .arg(CommonBauds.front())
                 .arg(CommonBauds.back())
                 .arg(SerialScan().bauds.front());
         }},
    {.name = "parity",
     .value = "LIST",
     .kind = SerialScanOption::Kind::Own,
     .help = "The parities to try: none, even, odd, comma-separated, or 'all' (default none).",
     .own = readParities},
    {.name = "stop-bits",
     .value = "LIST",
     .kind = SerialScanOption::Kind::Own,
     .own = readStopBits,
     .madeHelp =
         [] {
             return QStringLiteral("1, 2 or 1,2 (default %1).")
                 .arg(SerialScan().framings.front().stopBits);
         }},
    {.name = "data-bits",
     .value = "N",
     .kind = SerialScanOption::Kind::Own,
     .low = 7,
     .high = 8,
     .own = readDataBits,
     .madeHelp =
         [] {
             return QStringLiteral("8 or 7 (default %1); Modbus/RTU is always 8, so 7 tries "
                                   "ASCII only.")
                 .arg(SerialScan().framings.front().dataBits);
         }},
    {.name = "protocol",
     .value = "NAME",
     .kind = SerialScanOption::Kind::Own,
     .help = "rtu (default), ascii or both.",
     .own = readProtocols},
    {.name = "keep-latency",
     .value = nullptr,
     .kind = SerialScanOption::Kind::Flag,
     .into = &SerialScan::keepLatency,
     .help = "Does not ask the device for low latency."},
};

// The options of both kinds of scan, read after the kind's own.
template <typename Scan>
OptionCheck readUnitOption(const OptionOf<Scan>& declared, const QCommandLineParser& parser,
                           Scan& scan) {
    // Lets readUnits serve as an option's reader. readCommon calls readUnits directly for the
    // default, when there is no option to read from.
    return readUnits(parser.value(QLatin1String(declared.name)), scan);
}

template <typename Scan>
const OptionOf<Scan> ScanCommon[] = {
    {.name = "unit",
     .value = "LIST",
     .kind = OptionOf<Scan>::Kind::Own,
     .own = readUnitOption<Scan>,
     .madeHelp =
         [] {
             return QStringLiteral("The units to ask, a list like %1 (the default; 0 to %2 on "
                                   "Modbus/TCP) or 1,3,5-9; for ASCII, module addresses.")
                 .arg(allRtuUnits())
                 .arg(HighestUnitId);
         }},
    {.name = "timeout",
     .value = "TIME",
     .kind = OptionOf<Scan>::Kind::WholeMs,
     .low = 1,
     .high = 60000,
     .into = &Scan::timeoutMs,
     .madeHelp =
         [] {
             return QStringLiteral("How long each unit has to answer, with its unit: 50ms, "
                                   "1s (serial: from the line's time for the request and "
                                   "reply, 12 ms more; socket: %1 ms).")
                 .arg(SocketScan().timeoutMs);
         }},
};

// These go into ScanOptions itself, not into the serial or socket part, so they have a table of
// their own and ReadScanCommand reads them separately.
const OptionOf<ScanOptions> ScanOutputs[] = {
    {.name = "json",
     .value = nullptr,
     .kind = OptionOf<ScanOptions>::Kind::Flag,
     .into = &ScanOptions::json,
     .help = "Writes the findings as one JSON object."},
    {.name = "quiet",
     .value = nullptr,
     .kind = OptionOf<ScanOptions>::Kind::Flag,
     .into = &ScanOptions::quiet,
     .help = "No progress line on a terminal."},
};

// Joins the options that both kinds take, so that each kind's list has only to add its own.
template <typename Scan> QList<QCommandLineOption> commonOptions() {
    return OptionList(ScanCommon<Scan>) + OptionList(ScanOutputs);
}

// Reads the options of both kinds; units not asked for are every unit a
// line may address.
template <typename Scan> OptionCheck readCommon(const QCommandLineParser& parser, Scan& scan) {
    if (auto error = ReadOptions(ScanCommon<Scan>, parser, scan))
        return error;
    // The default passes through the same check as a given list. It is the same for a socket scan
    // or an ASCII one, whose wider ranges are open only through --unit; address 0, for one, must
    // be asked for.
    if (!parser.isSet(QStringLiteral("unit")))
        return readUnits(allRtuUnits(), scan);
    return std::nullopt;
}

QList<QCommandLineOption> serialOptions() {
    // The tables offered to the parser here are the ones readSerialScan and ReadScanCommand read.
    // A table added only here would have its options accepted and then ignored.
    return OptionList(SerialScanDeclarations) + OptionList(ScanRs485Declarations()) +
           commonOptions<SerialScan>();
}

QList<QCommandLineOption> socketOptions() {
    return HostAndPortOptions() + commonOptions<SocketScan>();
}

OptionCheck readSerialScan(const QCommandLineParser& parser, SerialScan& scan) {
    // The serial options go first, since the protocols they set decide which units readCommon
    // accepts.
    if (auto error = ReadOptions(SerialScanDeclarations, parser, scan))
        return error;
    // Checked after the whole table, because --protocol is read after --data-bits. The first
    // framing speaks for the rest, as readDataBits gives them all one value; the test for an empty
    // list guards front().
    if (!asks(scan, SerialProtocol::Ascii) && !scan.framings.empty() &&
        scan.framings.front().dataBits == 7)
        return UsageError{QStringLiteral("Modbus/RTU sends 8 data bits; --data-bits 7 is for "
                                         "--protocol ascii or both")};
    if (auto error = ReadOptions(ScanRs485Declarations(), parser, scan))
        return error;
    return readCommon(parser, scan);
}

OptionCheck readSocketScan(const QCommandLineParser& parser, const QString& hostArgument,
                           SocketScan& scan) {
    // ReadHostAndPort fills a RunOptions, so one is borrowed for the call, and only its host and
    // port are carried over to the scan.
    RunOptions where;
    where.hostArgument = hostArgument;
    if (auto error = ReadHostAndPort(parser, where))
        return error;
    scan.host = where.host;
    scan.port = where.port;
    return readCommon(parser, scan);
}

} // namespace

QList<QCommandLineOption> ScanCommandOptions(const QString& kind) {
    if (kind == QLatin1String("serial"))
        return serialOptions();
    if (kind == QLatin1String("socket"))
        return socketOptions();
    // An unknown or absent kind has no options of its own; ReadScanCommand still parses with the
    // empty list and reports the kind afterwards.
    return {};
}

CommandReading ReadScanCommand(const QStringList& arguments) {
    // The words are the program, "scan" and the kind, so the kind must follow "scan" directly.
    // value() gives an empty string when it is absent, which matches neither kind.
    const QString kind = arguments.value(2);
    const bool serial = kind == QLatin1String("serial");
    const bool socket = kind == QLatin1String("socket");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        serial ? QStringLiteral(
                     "Finds the units on a serial line: at each speed and framing asked, sends\n"
                     "every unit one request of each protocol and lists those that answered,\n"
                     "with their response time, and the speeds where something answered\n"
                     "garbled, which most often means another framing.")
        : socket ? QStringLiteral(
                       "Finds the unit ids that a Modbus/TCP server or gateway serves: sends each\n"
                       "one request on one connection and lists those that answered. A gateway's\n"
                       "exceptions 10 and 11 say that no such unit is behind it.")
                 : QStringLiteral("Finds the units that answer on a serial line or behind a "
                                  "Modbus/TCP gateway."));
    parser.addPositionalArgument(QStringLiteral("KIND"), QStringLiteral("serial or socket"));
    // Only the options of this kind are added, so one that belongs to the other kind, such as
    // --baud on a socket scan, is unknown to the parser.
    parser.addOptions(ScanCommandOptions(kind));
    const QString epilogue =
        QStringLiteral("Exit status: %1 when some unit answered, %2 when none did, %3 when the "
                       "device\ncould not be used or the connection not made, %4 for a bad option "
                       "or value.\n")
            .arg(ExitPassed)
            .arg(ExitThreshold)
            .arg(ExitCutShort)
            .arg(ExitBadUsage);
    const QString usage = serial ? QStringLiteral("Usage: brindle scan serial [options]")
                          : socket
                              ? QStringLiteral("Usage: brindle scan socket [options] [HOST[:PORT]]")
                              : QStringLiteral("Usage: brindle scan serial|socket [options]");
    // Drops the program's name, so "scan" stands in its place and the positional arguments begin
    // with the kind. A reading that comes back here settles the command, and nothing below runs.
    if (auto reading = ParseCommandWords(parser, arguments.mid(1), usage, epilogue, HelpCommand))
        return *reading;
    const QStringList positional = parser.positionalArguments();
    // Comes after the parse, so a reading from ParseCommandWords goes before this complaint about
    // the kind.
    if (!serial && !socket)
        return CommandReading::failed(
            positional.isEmpty()
                ? QStringLiteral("scan needs what to scan: serial or socket")
                : QStringLiteral("scan serial or scan socket, not '%1'").arg(positional.first()),
            HelpCommand);
    // A socket scan takes its host as an argument as well: scan socket HOST.
    if (positional.size() > (socket ? 2 : 1))
        return CommandReading::failed(
            QStringLiteral("unexpected argument '%1'").arg(positional[socket ? 2 : 1]),
            HelpCommand);
    CliCommand command;
    command.kind = CliCommand::Kind::Scan;
    command.scan.kind = serial ? ScanOptions::Kind::Serial : ScanOptions::Kind::Socket;
    // An empty OptionCheck means success. The options of the kind are read only if the output
    // options were accepted, so the first error is the one reported.
    OptionCheck check = ReadOptions(ScanOutputs, parser, command.scan);
    // positional[0] is the kind and positional[1] the host. value() gives an empty string when no
    // host was written.
    if (!check)
        check = serial ? readSerialScan(parser, command.scan.serial)
                       : readSocketScan(parser, positional.value(1), command.scan.socket);
    // The error goes out with an empty command, so a half-read scan cannot be run. The help
    // command names the kind as well, "brindle scan serial" for one, where the options are listed.
    if (check)
        return {{}, check, HelpCommand + QLatin1Char(' ') + kind};
    return {command, std::nullopt, HelpCommand};
}
