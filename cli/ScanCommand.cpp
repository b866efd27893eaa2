// SPDX-License-Identifier: GPL-3.0-or-later
// `brindle scan serial|socket [options]`
#include "CliCommand.h"
#include "LineOptions.h"
#include "ModbusOptions.h"
#include "TargetOptions.h"
#include "settings/ExitStatus.h"

#include <QStringList>

namespace {

const QString HelpCommand = QStringLiteral("brindle scan");

// "1-247": every unit a serial line may address.
QString allRtuUnits() {
    return QStringLiteral("%1-%2").arg(LowestRtuUnit).arg(HighestRtuUnit);
}

// The speeds `--baud common` tries.
const std::vector<std::int32_t> CommonBauds{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

QList<QCommandLineOption> commonOptions() {
    return {
        MakeOption("unit",
                   QStringLiteral("The units to ask, a list like %1 (the default; 0 to %2 on "
                                  "Modbus/TCP) or 1,3,5-9; for ASCII, module addresses.")
                       .arg(allRtuUnits())
                       .arg(HighestUnitId),
                   "LIST"),
        MakeOption("timeout",
                   QStringLiteral("How long each unit has to answer: 50ms, 1s, a bare number in "
                                  "ms (serial: from the line's time for the request and reply, "
                                  "12 ms more; socket: %1 ms).")
                       .arg(SocketScan().timeoutMs),
                   "TIME"),
        MakeOption("json", QStringLiteral("Writes the findings as one JSON object.")),
        MakeOption("quiet", QStringLiteral("No progress line on a terminal.")),
    };
}

QList<QCommandLineOption> serialOptions() {
    const SerialScan defaults;
    return QList<QCommandLineOption>{
               MakeOption("device", QStringLiteral("The serial device, /dev/ttyUSB0 for one."),
                          "PATH"),
               MakeOption("baud",
                          QStringLiteral("The speeds to try, comma-separated, or 'common' for "
                                         "%1 to %2 (default %3).")
                              .arg(CommonBauds.front())
                              .arg(CommonBauds.back())
                              .arg(defaults.bauds.front()),
                          "LIST|common"),
               MakeOption("parity",
                          QStringLiteral("The parities to try: none, even, odd, comma-separated, "
                                         "or 'all' (default none)."),
                          "LIST"),
               MakeOption("stop-bits",
                          QStringLiteral("1, 2 or 1,2 (default %1).")
                              .arg(defaults.framings.front().stopBits),
                          "LIST"),
               MakeOption("data-bits",
                          QStringLiteral("8 or 7 (default %1); Modbus/RTU is always 8, so 7 "
                                         "tries ASCII only.")
                              .arg(defaults.framings.front().dataBits),
                          "N"),
               MakeOption("protocol", QStringLiteral("rtu (default), ascii or both."), "NAME"),
               MakeOption("keep-latency",
                          QStringLiteral("Does not ask the device for low latency."))} +
           OptionList(ScanRs485Declarations()) + commonOptions();
}

QList<QCommandLineOption> socketOptions() {
    return HostAndPortOptions(QStringLiteral("The server's or gateway's")) + commonOptions();
}

// The comma-separated words of `name`, each one of `allowed`.
OptionCheck readWords(const QCommandLineParser& parser, const char* name,
                      const QStringList& allowed, QStringList& into) {
    if (!parser.isSet(QLatin1String(name)))
        return std::nullopt;
    into = parser.value(QLatin1String(name)).split(QLatin1Char(','));
    for (const QString& word : into)
        if (!allowed.contains(word) || into.count(word) > 1)
            return UsageError{QStringLiteral("--%1 takes %2, comma-separated, not '%3'")
                                  .arg(QLatin1String(name), allowed.join(QStringLiteral(", ")),
                                       parser.value(QLatin1String(name)))};
    return std::nullopt;
}

OptionCheck readUnits(const QCommandLineParser& parser, std::int32_t low, std::int32_t high,
                      std::vector<std::uint8_t>& units) {
    const QString text =
        parser.isSet(QStringLiteral("unit")) ? parser.value(QStringLiteral("unit")) : allRtuUnits();
    const auto list = NumberList(text, low, high);
    if (!list)
        return UsageError{QStringLiteral("--unit needs units from %1 to %2, a list like %3 or "
                                         "1,3,5-9, each once, not '%4'")
                              .arg(low)
                              .arg(high)
                              .arg(allRtuUnits(), text)};
    units.assign(list->begin(), list->end());
    return std::nullopt;
}

OptionCheck readSerialScan(const QCommandLineParser& parser, SerialScan& scan) {
    if (auto error = ReadText(parser, "device", true, scan.device))
        return error;
    if (parser.isSet(QStringLiteral("baud"))) {
        const QString text = parser.value(QStringLiteral("baud"));
        scan.bauds.clear();
        if (text == QLatin1String("common"))
            scan.bauds = CommonBauds;
        for (const QString& word :
             text == QLatin1String("common") ? QStringList() : text.split(QLatin1Char(','))) {
            const auto baud = StrictWholeNumber(word, LowestHeadlessBaud, HighestHeadlessBaud);
            if (!baud || std::find(scan.bauds.begin(), scan.bauds.end(), *baud) != scan.bauds.end())
                return UsageError{QStringLiteral("--baud takes speeds from %1 to %2 bit/s, "
                                                 "comma-separated, or 'common', not '%3'")
                                      .arg(LowestHeadlessBaud)
                                      .arg(HighestHeadlessBaud)
                                      .arg(text)};
            scan.bauds.push_back(static_cast<std::int32_t>(*baud));
        }
    }
    QStringList parities{QStringLiteral("none")};
    if (parser.value(QStringLiteral("parity")) == QLatin1String("all"))
        parities = {QStringLiteral("none"), QStringLiteral("even"), QStringLiteral("odd")};
    else if (auto error = readWords(
                 parser, "parity",
                 {QStringLiteral("none"), QStringLiteral("even"), QStringLiteral("odd")}, parities))
        return error;
    QStringList stops{QStringLiteral("1")};
    if (auto error =
            readWords(parser, "stop-bits", {QStringLiteral("1"), QStringLiteral("2")}, stops))
        return error;
    std::int32_t dataBits = 8;
    if (auto error = ReadWhole(parser, "data-bits", 7, 8, dataBits))
        return error;
    QStringList protocols{QStringLiteral("rtu")};
    if (auto error = readWords(
            parser, "protocol",
            {QStringLiteral("rtu"), QStringLiteral("ascii"), QStringLiteral("both")}, protocols))
        return error;
    scan.protocols.clear();
    for (const QString& protocol : protocols) {
        if (protocol != QLatin1String("ascii"))
            scan.protocols.push_back(SerialProtocol::ModbusRtu);
        if (protocol != QLatin1String("rtu"))
            scan.protocols.push_back(SerialProtocol::Ascii);
    }
    if (dataBits == 7 && protocols == QStringList{QStringLiteral("rtu")})
        return UsageError{QStringLiteral("Modbus/RTU sends 8 data bits; --data-bits 7 is for "
                                         "--protocol ascii or both")};
    scan.framings.clear();
    for (const QString& parity : parities)
        for (const QString& stop : stops) {
            SerialFraming framing;
            framing.dataBits = dataBits;
            framing.parity = parity == QLatin1String("even")  ? SerialParity::Even
                             : parity == QLatin1String("odd") ? SerialParity::Odd
                                                              : SerialParity::None;
            framing.stopBits = stop.toInt();
            scan.framings.push_back(framing);
        }
    scan.keepLatency = parser.isSet(QStringLiteral("keep-latency"));
    if (auto error = ReadOptions(ScanRs485Declarations(), parser, scan))
        return error;
    if (auto error = ReadWholeMs(parser, "timeout", 1, 60000, scan.timeoutMs))
        return error;
    const bool ascii = std::find(scan.protocols.begin(), scan.protocols.end(),
                                 SerialProtocol::Ascii) != scan.protocols.end();
    const bool rtu = std::find(scan.protocols.begin(), scan.protocols.end(),
                               SerialProtocol::ModbusRtu) != scan.protocols.end();
    return readUnits(parser, ascii && !rtu ? 0 : LowestRtuUnit,
                     ascii && !rtu ? HighestUnitId : HighestRtuUnit, scan.units);
}

OptionCheck readSocketScan(const QCommandLineParser& parser, const QString& hostArgument,
                           SocketScan& scan) {
    RunOptions where;
    where.hostArgument = hostArgument;
    if (auto error = ReadHostAndPort(parser, where))
        return error;
    scan.host = where.host;
    scan.port = where.port;
    if (auto error = ReadWholeMs(parser, "timeout", 1, 60000, scan.timeoutMs))
        return error;
    return readUnits(parser, 0, HighestUnitId, scan.units);
}

} // namespace

QList<QCommandLineOption> ScanCommandOptions(const QString& kind) {
    if (kind == QLatin1String("serial"))
        return serialOptions();
    if (kind == QLatin1String("socket"))
        return socketOptions();
    return {};
}

CommandReading ReadScanCommand(const QStringList& arguments) {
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
    if (auto reading = ParseCommandWords(parser, arguments.mid(1), usage, epilogue, HelpCommand))
        return *reading;
    const QStringList positional = parser.positionalArguments();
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
    command.scan.json = parser.isSet(QStringLiteral("json"));
    command.scan.quiet = parser.isSet(QStringLiteral("quiet"));
    const OptionCheck check =
        serial ? readSerialScan(parser, command.scan.serial)
               : readSocketScan(parser, positional.value(1), command.scan.socket);
    if (check)
        return {{}, check, HelpCommand + QLatin1Char(' ') + kind};
    return {command, std::nullopt, HelpCommand};
}
