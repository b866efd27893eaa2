// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestTable.h"
#include "LineOptions.h"

#include "DriverSelection.h"
#include "FleetLoops.h"
#include "HeadlessRun.h"
#include "JsonFigures.h"
#include "LinkReport.h"
#include "ModbusOptions.h"
#include "ReportLine.h"
#include "RunOptionTable.h"
#include "RunReport.h"
#include "TargetOptions.h"
#include "TerminalView.h"
#include "driver/DeviceBrowser.h"
#include "driver/DriverState.h"
#include "driver/PortReadEngine.h"
#include "modbus/ModbusPdu.h"
#include "platform/DescriptorLimit.h"
#include "platform/SerialControl.h"
#include "serial/LineLimit.h"
#include "serial/SerialEngine.h"
#include "tcp/FleetEngine.h"
#include "tcp/LibraryEngine.h"

#include <QJsonArray>
#include <QStringList>

namespace {

// The tests a headless run can name, gathered in the table at the end with the functions that
// declare a test's options, read them, describe its settings and place, and run it. The read
// functions fill RunOptions first; the settings, the place and the run are then taken from what
// they left there. A run function builds its engine on its own stack, starts it and returns what
// waitForEnd gives, so the engine lives through the wait. Serial and driver runs also leave a
// RunFacts object in the context, which adds their own lines to the report. Serial and socket runs
// split the recorder into parts, which the parts functions later match to units and targets by
// position.
QString protocolName(SerialProtocol protocol) {
    return protocol == SerialProtocol::ModbusRtu ? QStringLiteral("rtu") : QStringLiteral("ascii");
}

// The serial test: a module on a serial line.

// The request's figures, for the settings of a Modbus run.
void modbusSettings(const ModbusRequest& request, QJsonObject& settings) {
    settings[QStringLiteral("unit")] = request.unit;
    settings[QStringLiteral("function")] = request.function;
    settings[QStringLiteral("start")] = request.start;
    settings[QStringLiteral("quantity")] = request.quantity;
    // The key is left out, not written as an empty list, when the request carries no values.
    if (!request.values.empty()) {
        QJsonArray values;
        for (const std::uint16_t value : request.values)
            values.append(value);
        settings[QStringLiteral("values")] = values;
    }
}

// These options write into a SerialRun, not into RunOptions, so they have a table type of their
// own and readSerial passes them options.serial.
const OptionOf<SerialRun> SerialDevice[] = {
    {.name = "device",
     .value = "PATH",
     .kind = OptionOf<SerialRun>::Kind::Text,
     .into = &SerialRun::device,
     .help = "The serial device, /dev/ttyUSB0 for one.",
     .needed = true},
};

// The groups put together here are the ones readSerial reads, one call for each. A group added to
// one must be added to the other, or it is accepted and ignored, or read without being declared.
QList<QCommandLineOption> serialOptions() {
    return OptionList(SerialDevice) + LineOptions() + ModbusRequestOptions();
}

// The line options come before the branch because it looks at the protocol, and the ASCII side
// also at the address. What is left in options.serial after an error is half read and not to be
// used.
OptionCheck readSerial(const QCommandLineParser& parser, RunOptions& options) {
    SerialRun& serial = options.serial;
    if (auto error = ReadOptions(SerialDevice, parser, serial))
        return error;
    if (auto error = ReadLineOptions(parser, serial))
        return error;
    if (serial.protocol == SerialProtocol::Ascii) {
        // The Modbus options are declared for both protocols, so the parser lets them through with
        // ASCII. They are refused here by whether the user set them, so that their defaults do no
        // harm.
        for (const char* name : {"function", "start", "quantity", "value"})
            if (parser.isSet(QLatin1String(name)))
                return UsageError{
                    QStringLiteral("--%1 is for Modbus/RTU (--protocol rtu); an ASCII module "
                                   "answers one command")
                        .arg(QLatin1String(name))};
        if (parser.isSet(QStringLiteral("unit")) && parser.isSet(QStringLiteral("address")))
            return UsageError{QStringLiteral("--unit and --address name the same: give one")};
        // ASCII borrows the Modbus reader for --unit alone. The scratch request starts with the
        // address read so far, and its unit is copied back once the reading succeeds; the rest of
        // it is dropped.
        ModbusRequest asAddress;
        asAddress.unit = static_cast<std::uint8_t>(serial.address);
        if (auto error =
                ReadModbusRequest(parser, {0, HighestUnitId, true}, asAddress, options.units))
            return error;
        serial.address = asAddress.unit;
    } else if (auto error = ReadModbusRequest(parser, {LowestRtuUnit, HighestRtuUnit, true},
                                              serial.modbus, options.units)) {
        return error;
    }
    // The serial run gets a list of its own for two units or more. With one unit the list stays as
    // it was, and the settings name the unit of the request or the address instead.
    if (options.units.size() > 1)
        serial.units = options.units;
    return std::nullopt;
}

// A bus's units as the user wrote them: "1, 3, 5"
QString unitList(const std::vector<std::uint8_t>& units) {
    QStringList list;
    for (const std::uint8_t unit : units)
        list << QString::number(unit);
    return list.join(QStringLiteral(", "));
}

// Writes the settings of a single module first and then corrects them for a bus, so the order of
// the two steps matters.
void serialSettings(const RunOptions& options, QJsonObject& settings) {
    settings[QStringLiteral("device")] = options.serial.device;
    settings[QStringLiteral("baud")] = options.serial.baud;
    settings[QStringLiteral("framing")] = options.serial.framing.text();
    settings[QStringLiteral("protocol")] = protocolName(options.serial.protocol);
    if (options.serial.protocol == SerialProtocol::ModbusRtu)
        modbusSettings(options.serial.modbus, settings);
    else
        settings[QStringLiteral("address")] = options.serial.address;
    if (options.serial.isBus()) {
        QJsonArray units;
        for (const std::uint8_t unit : options.serial.units)
            units.append(unit);
        // Either key may be the one written above, and removing a key that is not there does
        // nothing, so the protocol need not be asked again. A Modbus/RTU bus of 1, 3 and 5 loses
        // "unit" and gets "units": [1, 3, 5].
        settings.remove(QStringLiteral("unit"));
        settings.remove(QStringLiteral("address"));
        settings[QStringLiteral("units")] = units;
    }
    // Whether the low-latency request was made.
    settings[QStringLiteral("low_latency")] = !options.serial.keepLatency;
    const auto& rs485 = options.serial.rs485;
    // The key is there in every serial run, null when no RS-485 mode was asked for. The casts
    // settle which of the number constructors of QJsonValue takes the delays.
    settings[QStringLiteral("rs485")] =
        rs485 ? QJsonValue(QJsonObject{{QStringLiteral("rts_delay_before_ms"),
                                        static_cast<qint64>(rs485->delayBeforeMs)},
                                       {QStringLiteral("rts_delay_after_ms"),
                                        static_cast<qint64>(rs485->delayAfterMs)}})
              : QJsonValue(QJsonValue::Null);
}

// The last part depends on bus and protocol: "Modbus/RTU bus, units 1, 3" for a bus, plain
// "Modbus/RTU" for one unit, whose number is left out, and "ASCII, address 1" for one ASCII
// module.
QString serialWhere(const RunOptions& options) {
    return QStringLiteral("%1, %2 bit/s %3, %4")
        .arg(options.serial.device)
        .arg(options.serial.baud)
        .arg(options.serial.framing.text())
        .arg(options.serial.isBus() ? QStringLiteral("%1 bus, units %2")
                                          .arg(options.serial.protocol == SerialProtocol::ModbusRtu
                                                   ? QStringLiteral("Modbus/RTU")
                                                   : QStringLiteral("ASCII"),
                                               unitList(options.serial.units))
             : options.serial.protocol == SerialProtocol::ModbusRtu
                 ? QStringLiteral("Modbus/RTU")
                 : QStringLiteral("ASCII, address %1").arg(options.serial.address));
}

// Above the line's limit the device does not pace its bytes at the speed
// asked for (a pseudo-terminal, say): a share of the limit says nothing then.
constexpr double PacedShare = 1.02;

// A serial run's line: its limit and the share of it the run took, and,
// once the line was open, what the link is.
class SerialFacts final : public RunFacts {
public:
    // Empty when the run never began, the line not having opened for one; text() and json() then
    // leave the link out altogether.
    std::optional<LinkFindings> link;

    QString text(const RunReportInput& input) const override;
    void json(const RunReportInput& input, QJsonObject& report) const override;
};

RunEnd runSerial(HeadlessContext& context) {
    // Set before the engine starts, so that the first exchange already finds its part. serialParts
    // compares this count with the units again before it trusts the positions.
    context.recorder.setParts(context.options.serial.units.size());
    auto facts = std::make_unique<SerialFacts>();
    // The engine works through this line, so the line is declared first and is destroyed after it.
    SerialControl line(std::make_unique<SerialPortDevice>(), context.wire.tap(0));
    SerialEngine engine(line, context.measurement, context.rule, context.view);
    engine.start(context.options.serial);
    // Read with the line open, after the low-latency request: what the run
    // gets. The first request is out meanwhile; its reply waits.
    if (context.recorder.begun())
        facts->link =
            LinkFindings{ReadSerialLinkFacts(context.options.serial.device), line.latencyRequest()};
    // Handed over whether the line opened or not: the limit of the line can be told without a
    // link.
    context.facts = std::move(facts);
    // The callback holds the engine by reference. That is sound because the wait ends before this
    // function returns and the engine with it.
    return context.waitForEnd([&engine] { engine.interrupt(); });
}

QString SerialFacts::text(const RunReportInput& input) const {
    const double limit = SerialLineLimit(input.options.serial);
    // Slightly above the limit still counts as paced: with a limit of 100, a rate of 101.5 reads
    // "101.5% of it", and 103 reads as a device that does not pace. json() draws the same border,
    // and the two must stay in step.
    const QString share =
        input.rate() > limit * PacedShare
            ? QStringLiteral("the rate is above it: the device does not pace bytes at %1 bit/s")
                  .arg(input.options.serial.baud)
            : QStringLiteral("the rate is %1% of it").arg(100.0 * input.rate() / limit, 0, 'f', 1);
    QString text =
        ReportLine(QStringLiteral("line limit"), QStringLiteral("%1 msg/sec at %2 bit/s %3; %4")
                                                     .arg(limit, 0, 'f', 1)
                                                     .arg(input.options.serial.baud)
                                                     .arg(input.options.serial.framing.text())
                                                     .arg(share));
    if (link)
        text += LinkText(*link, input.options.serial, input.rate());
    return text;
}

void SerialFacts::json(const RunReportInput& input, QJsonObject& report) const {
    const double limit = SerialLineLimit(input.options.serial);
    QJsonObject lineFigures;
    lineFigures[QStringLiteral("bits_per_second")] = input.options.serial.baud;
    lineFigures[QStringLiteral("bits_per_character")] =
        input.options.serial.framing.bitsPerCharacter();
    lineFigures[QStringLiteral("limit_per_s")] = Rounded(limit, 1);
    const bool paced = input.rate() <= limit * PacedShare;
    lineFigures[QStringLiteral("paced")] = paced;
    // Null has two meanings here: the rate was beyond the paced border, which "paced" tells, or
    // the run ended without a result. Otherwise a rate of 48 against a limit of 96 gives 50.
    lineFigures[QStringLiteral("percent_of_limit")] = paced && input.outcome.end.result
                                                          ? Rounded(100.0 * input.rate() / limit, 1)
                                                          : QJsonValue(QJsonValue::Null);
    report[QStringLiteral("line")] = lineFigures;
    if (link)
        report[QStringLiteral("link")] = LinkJson(*link, input.options.serial, input.rate());
}

std::optional<double> serialLimit(const RunOptions& options) {
    return SerialLineLimit(options.serial);
}

// A bus's units, each with its figures.
std::vector<RunPart> serialParts(const RunOptions& options, const HeadlessRun& run) {
    const ExchangeRecorder& recorder = run.recorder();
    // Units and parts are matched by position alone. If their counts differ no figure could be
    // given to the right unit, so none are given; a run of one module has no parts to list either.
    if (!options.serial.isBus() || recorder.parts() != options.serial.units.size())
        return {};
    const QString key = options.serial.protocol == SerialProtocol::ModbusRtu
                            ? QStringLiteral("unit")
                            : QStringLiteral("address");
    std::vector<RunPart> parts;
    for (std::size_t i = 0; i < options.serial.units.size(); ++i) {
        const int unit = options.serial.units[i];
        // The part points at the tally inside the recorder and does not copy it, so the run must
        // outlive the list returned.
        parts.push_back({QStringLiteral("%1 %2").arg(key).arg(unit), QJsonObject{{key, unit}},
                         &recorder.partTally(i), std::nullopt});
    }
    return parts;
}

// The socket and library tests: a Modbus/TCP module.

QList<QCommandLineOption> moduleOptions() {
    return HostAndPortOptions() + ModbusRequestOptions();
}

// Host and port are read first, since the one target is made from them. The last field of the unit
// range is false here, where the socket and serial tests pass true to take a list of units.
OptionCheck readModule(const QCommandLineParser& parser, RunOptions& options) {
    if (auto error = ReadHostAndPort(parser, options))
        return error;
    options.targets = {TcpTarget{options.host, options.port, {}, {}, {}}};
    return ReadModbusRequest(parser, {0, HighestUnitId, false}, options.modbus, options.units);
}

QList<QCommandLineOption> socketOptions() {
    return moduleOptions() + FleetOptions();
}

// Each part keeps figures of its own (a histogram of some 35 kB): so many
// parts take some 300 MB, as much as a run should ask of a machine.
constexpr std::size_t MostRunParts = 8192;

// The targets and the run's request are both needed before the checks that follow: one joins a
// target's function with the run's start and quantity, the other multiplies targets by units.
OptionCheck readSocket(const QCommandLineParser& parser, RunOptions& options) {
    if (auto error = ReadTargets(parser, options))
        return error;
    // A list of units is polled behind each target, a gateway's.
    if (auto error =
            ReadModbusRequest(parser, {0, HighestUnitId, true}, options.modbus, options.units))
        return error;
    // A target's own function asks for the run's start and quantity.
    for (const TcpTarget& target : options.targets)
        if (target.function) {
            // A quantity that suits the run's function may be too large for the target's: Modbus
            // allows 2000 coils in one read but 125 registers. So the request is checked again as
            // this target will send it.
            ModbusRequest request = options.modbus;
            request.function = *target.function;
            // A write alone is fine, and so are targets with their own reads. The two are refused
            // together, and only once a target with its own function is met.
            if (ModbusFunctionWrites(options.modbus.function))
                return UsageError{QStringLiteral("%1: a target's own function and a write "
                                                 "(--function %2) are not measured together")
                                      .arg(target.name())
                                      .arg(options.modbus.function)};
            if (const auto problem = ModbusRequestProblem(request))
                return UsageError{QStringLiteral("%1: its request cannot be sent: %2")
                                      .arg(target.name(), *problem)};
        }
    std::size_t parts = 0;
    // A target's own units replace the run's list, they do not add to it. With run units 1 and 2,
    // two plain targets and one with four units of its own make 2 + 2 + 4 = 8 parts. socketFleet
    // follows the same rule.
    for (const TcpTarget& target : options.targets)
        parts += target.units.empty() ? options.units.size() : target.units.size();
    if (parts > MostRunParts)
        return UsageError{QStringLiteral("%1 targets and their units make %2 parts; a run "
                                         "measures at most %3 (each target times its units)")
                              .arg(options.targets.size())
                              .arg(parts)
                              .arg(MostRunParts)};
    return std::nullopt;
}

OptionCheck readLibrary(const QCommandLineParser& parser, RunOptions& options) {
    // The library's own read: 8 coils.
    options.modbus = LibraryRun().modbus;
    // The library's request is in place before the options are read over it; put in afterwards, it
    // would wipe out what the user gave.
    return readModule(parser, options);
}

// Serves the socket and the library test. Units given behind a single target are not listed here;
// socketParts names them with their figures.
void moduleSettings(const RunOptions& options, QJsonObject& settings) {
    // A shard is written as a list even when it holds one target, so that the runs of all shards
    // have the same shape.
    if (options.targets.size() > 1 || options.shard) {
        QJsonArray targets;
        for (const TcpTarget& target : options.targets)
            targets.append(target.name());
        settings[QStringLiteral("targets")] = targets;
    } else {
        settings[QStringLiteral("host")] = options.host;
        settings[QStringLiteral("port")] = options.port;
    }
    if (options.isFleet()) {
        settings[QStringLiteral("connections")] = options.connections;
        settings[QStringLiteral("in_flight")] = options.inFlight;
        settings[QStringLiteral("loops")] = options.loops;
    }
    if (options.shard)
        settings[QStringLiteral("shard")] =
            QJsonObject{{QStringLiteral("index"), options.shard->index},
                        {QStringLiteral("count"), options.shard->count}};
    modbusSettings(options.modbus, settings);
    // As for a serial bus, the single "unit" that modbusSettings wrote gives way to the list.
    if (options.units.size() > 1) {
        QJsonArray units;
        for (const std::uint8_t unit : options.units)
            units.append(unit);
        settings.remove(QStringLiteral("unit"));
        settings[QStringLiteral("units")] = units;
    }
}

// Several targets are counted, not named: "3 targets, units 1, 2". One target reads as host:port.
QString moduleWhere(const RunOptions& options) {
    const QString where = options.targets.size() > 1
                              ? QStringLiteral("%1 targets").arg(options.targets.size())
                              : QStringLiteral("%1:%2").arg(options.host).arg(options.port);
    return options.units.size() > 1
               ? QStringLiteral("%1, units %2").arg(where, unitList(options.units))
               : where;
}

// The targets of a socket run, each with its units: those of its line in
// a targets file, else the run's list.
FleetRun socketFleet(const RunOptions& options) {
    // Called by runSocket to start the run and again by socketParts to label its figures. It must
    // depend on the options alone, or the positions of the two would no longer agree.
    FleetRun run;
    run.targets = options.targets;
    run.connections = options.connections;
    run.inFlight = options.inFlight;
    run.timeoutMs = options.timeoutMs;
    run.modbus = options.modbus;
    run.reconnect = options.reconnect;
    run.timeoutsInARow = options.reconnectAfterTimeouts;
    run.reconnectTries = options.reconnectTriesBound();
    run.kernelStamps = !options.noKernelStamps;
    // A single run unit stays in the request and leaves the targets' lists empty; socketParts
    // tells from an empty list that no unit was named. A target with units of its own keeps them.
    if (options.units.size() > 1)
        for (TcpTarget& target : run.targets)
            if (target.units.empty())
                target.units = options.units;
    return run;
}

// One target or many, each with its connections, requests in flight and
// units: one run of parts.
RunEnd runSocket(HeadlessContext& context) {
    const FleetRun run = socketFleet(context.options);
    // Asked before any connection is opened: 500 targets with 4 connections each need 2000
    // sockets. On failure the run ends through the view and waitForEnd like any other, so the
    // caller sees one kind of end.
    if (const auto problem = MakeRoomForDescriptors(run.targets.size() *
                                                    static_cast<std::size_t>(run.connections))) {
        context.view.runEnded(RunEnd::failure(RunEnd::Kind::NotOpened, *problem));
        return context.waitForEnd();
    }
    // The recorder needs its parts before either kind of engine below starts to record into them.
    context.recorder.setParts(FleetEngine::PartsOf(run));
    if (context.options.loops > 1) {
        FleetLoops loops(context.services.hostLookup, context.services.connectTimeoutMs,
                         context.services.clock, context.recorder, context.view, context.wire);
        // Several loops do not share the context's measurement and stop rule; they are given the
        // recorder's plan and the two limits instead. A single engine, below, uses the context's
        // own.
        loops.start(
            run, context.options.loops,
            {context.recorder.plan(), context.options.durationMs, context.options.countLimit},
            context.devices);
        return context.waitForEnd([&loops] { loops.interrupt(); });
    }
    FleetEngine engine(context.services.hostLookup, context.services.connectTimeoutMs,
                       context.measurement, context.rule, context.view, context.wire.tap(0));
    engine.start(run, context.devices);
    return context.waitForEnd([&engine] { engine.interrupt(); });
}

// Each (target, unit): its figures. A unit is named where a target has
// several, or the run asked for others than the default.
std::vector<RunPart> socketParts(const RunOptions& options, const HeadlessRun& run) {
    const ExchangeRecorder& recorder = run.recorder();
    std::vector<RunPart> parts;
    if (!options.isFleet())
        return parts; // one part: the run
    // The same fleet as the run had, built again, so that target t here is device t there.
    const FleetRun fleet = socketFleet(options);
    const bool unitsNamed = options.units.size() > 1 ||
                            std::any_of(fleet.targets.begin(), fleet.targets.end(),
                                        [](const TcpTarget& t) { return !t.units.empty(); });
    const std::vector<RunDevice>& devices = run.devices();
    // Stops at the shorter list: a run that ended before its devices were filled in gives no
    // parts.
    for (std::size_t t = 0; t < devices.size() && t < fleet.targets.size(); ++t) {
        const TcpTarget& target = fleet.targets[t];
        const std::vector<std::uint8_t> units = fleet.unitsOf(t);
        for (std::size_t u = 0; u < units.size(); ++u) {
            // A target's parts lie side by side in the order of its units: with firstPart 4 and
            // units 1, 2, 3 they are parts 4, 5 and 6.
            const std::size_t part = devices[t].firstPart + u;
            // All or nothing: the parts gathered so far are dropped too, since the numbering no
            // longer fits the recorder.
            if (part >= recorder.parts())
                return {};
            QJsonObject settings{{QStringLiteral("host"), target.host},
                                 {QStringLiteral("port"), target.port}};
            // Written just where the target has its own, here and for in_flight below; without
            // them the run's settings hold.
            if (target.function)
                settings[QStringLiteral("function")] = *target.function;
            if (target.inFlight)
                settings[QStringLiteral("in_flight")] = *target.inFlight;
            QString name = target.name();
            if (unitsNamed) {
                settings[QStringLiteral("unit")] = units[u];
                name += QStringLiteral(" unit %1").arg(units[u]);
            }
            // Tally and outages are pointers into the recorder, which must outlive the list.
            // Outages are null when the run does not reconnect, which differs from an empty record
            // of them.
            parts.push_back({name, settings, &recorder.partTally(part), devices[t].lost,
                             options.reconnect ? &recorder.partOutages(part) : nullptr,
                             recorder.partDown(part)});
        }
    }
    return parts;
}

RunEnd runLibrary(HeadlessContext& context) {
    LibraryEngine engine(context.services.library, context.measurement, context.rule, context.view);
    // The port goes in twice, as a number and as text. The fields not set here or below keep the
    // defaults of LibraryRun.
    LibraryRun run{context.options.host, context.options.port,
                   QString::number(context.options.port)};
    run.timeoutMs = context.options.timeoutMs;
    run.modbus = context.options.modbus;
    engine.start(run);
    return context.waitForEnd();
}

// The driver test: a board behind the driver library.

const DeclaredOption DriverOptions[] = {
    {.name = "device",
     .value = "N|NAME",
     .kind = DeclaredOption::Kind::Text,
     .into = &RunOptions::driverDevice,
     .help = "The device: its number in 'brindle list driver', or its name.",
     .needed = true},
    {.name = "module",
     .value = "N|NAME",
     .kind = DeclaredOption::Kind::Text,
     .into = &RunOptions::driverModule,
     .help = "For a device with modules: the module's number or name."},
    {.name = "port",
     .value = "N",
     .kind = DeclaredOption::Kind::Whole,
     .low = 0,
     .high = 254,
     .into = &RunOptions::driverPort,
     .help = "The 8-bit port to read (default %1)."},
};

QList<QCommandLineOption> driverOptions() {
    return OptionList(DriverOptions);
}

OptionCheck readDriver(const QCommandLineParser& parser, RunOptions& options) {
    return ReadOptions(DriverOptions, parser, options);
}

void driverSettings(const RunOptions& options, QJsonObject& settings) {
    settings[QStringLiteral("device")] = options.driverDevice;
    if (!options.driverModule.isEmpty())
        settings[QStringLiteral("module")] = options.driverModule;
    settings[QStringLiteral("port")] = options.driverPort;
}

// The module is named only when one was given: "device 0, port 1" or "device 0, module 2, port 1".
QString driverWhere(const RunOptions& options) {
    return QStringLiteral("device %1%2, port %3")
        .arg(options.driverDevice, options.driverModule.isEmpty()
                                       ? QString()
                                       : QStringLiteral(", module ") + options.driverModule)
        .arg(options.driverPort);
}

// What a driver run read from: the device's origin, and the last value.
class BoardFacts final : public RunFacts {
public:
    QString backend; // "simulated", "comedi"
    QString driver;  // a real board's kernel driver
    QString node;    // its device node
    std::optional<std::uint8_t> lastValue;

    QString text(const RunReportInput& input) const override;
    void json(const RunReportInput& input, QJsonObject& report) const override;
};

RunEnd runDriver(HeadlessContext& context) {
    const RunOptions& options = context.options;
    // One state shared by the browser, which opens and closes the device in it, and the engine,
    // which reads through it. It is declared first so that it outlives both.
    DriverState driver;
    DeviceBrowser browser(context.services.driver, driver, context.view);
    QString failure;
    const DioDevice* chosen = nullptr;
    if (!OpenDriverPort(browser, options.driverDevice, options.driverModule, options.driverPort,
                        failure, &chosen)) {
        // The driver's own text, when it gave one, was shown already.
        context.view.runEnded(RunEnd::failure(RunEnd::Kind::NotOpened, failure));
        // This way out sets no facts, so the report of a device that did not open has no board in
        // it.
        return context.waitForEnd();
    }
    PortReadEngine engine(context.services.driver, driver, context.measurement, context.rule,
                          context.view);
    // What follows counts on the run being over when start() returns: the handle is closed if
    // still open and the last value is taken. So no interrupt is handed to waitForEnd either.
    engine.start(PortRun{options.driverPort});
    // The run closes its device; one it left open is closed here.
    if (driver.DriverHandle != 0)
        browser.closeDevice();
    auto board = std::make_unique<BoardFacts>();
    if (chosen) {
        // The strings are copied, so that the facts do not lean on the browser's device, which the
        // report may need after this function has returned.
        board->backend = QString::fromStdString(chosen->backend);
        board->driver = QString::fromStdString(chosen->driver);
        board->node = QString::fromStdString(chosen->node);
    }
    board->lastValue = engine.lastValue();
    context.facts = std::move(board);
    return context.waitForEnd();
}

QString BoardFacts::text(const RunReportInput&) const {
    const BoardFacts& b = *this;
    // The backend always leads; driver and node are added where known, so a board with neither is
    // shown by its backend alone.
    QStringList origin{b.backend};
    if (!b.driver.isEmpty())
        origin << QStringLiteral("driver ") + b.driver;
    if (!b.node.isEmpty())
        origin << b.node;
    QString text = ReportLine(QStringLiteral("board"), origin.join(QStringLiteral(", ")));
    // Two hexadecimal digits, padded: 5 is shown as 0x05. In the JSON the same value is the plain
    // number 5.
    if (b.lastValue)
        text += ReportLine(QStringLiteral("last value"),
                           QStringLiteral("0x%1").arg(*b.lastValue, 2, 16, QLatin1Char('0')));
    return text;
}

void BoardFacts::json(const RunReportInput&, QJsonObject& report) const {
    const BoardFacts& b = *this;
    // An unknown origin is null in the JSON, never an empty string, so a reader has one case to
    // test for.
    const auto text = [](const QString& v) {
        return v.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(v);
    };
    report[QStringLiteral("board")] = QJsonObject{{QStringLiteral("backend"), text(b.backend)},
                                                  {QStringLiteral("driver"), text(b.driver)},
                                                  {QStringLiteral("node"), text(b.node)}};
    report[QStringLiteral("last_value")] =
        b.lastValue ? QJsonValue(int(*b.lastValue)) : QJsonValue(QJsonValue::Null);
}

// A field an entry does not name keeps its default, so whoever uses the table must allow for a
// test without a rate limit or parts. The initialisers have to follow the order in which the
// fields are declared. The order of the entries is the one in which HeadlessTestNames lists them.
const HeadlessTestEntry Tests[] = {
    {.name = "serial",
     .summary = "a module on a serial line (ASCII commands or Modbus/RTU)",
     .options = serialOptions,
     .read = readSerial,
     .settingsJson = serialSettings,
     .where = serialWhere,
     .run = runSerial,
     .rateLimit = serialLimit,
     .parts = serialParts,
     .waitsWithoutTimeout = true,
     .capture = CaptureLink::LineFrames,
     .noKernelTimesWhy = "a serial line has no kernel timestamps",
     .links = [](const RunOptions&) -> std::size_t { return 1; }},
    {.name = "socket",
     .summary = "Modbus/TCP modules over plain sockets, one or many at once, and the units "
                "behind each",
     .options = socketOptions,
     .read = readSocket,
     .settingsJson = moduleSettings,
     .where = moduleWhere,
     .run = runSocket,
     .parts = socketParts,
     .reconnectsItself = true,
     .waitsWithoutTimeout = true,
     .capture = CaptureLink::Packets,
     .kernelStamped = true,
     .links =
         [](const RunOptions& options) {
             // At least one target is counted, so an empty list does not make the number of links
             // zero. Three targets with 2 connections each give 6.
             return std::max<std::size_t>(options.targets.size(), 1) *
                    static_cast<std::size_t>(options.connections);
         }},
    {.name = "library",
     .summary = "a Modbus/TCP module through the module library",
     .options = moduleOptions,
     .read = readLibrary,
     .settingsJson = moduleSettings,
     .where = moduleWhere,
     .run = runLibrary,
     .noKernelTimesWhy = "the module library reads its connection itself"},
    {.name = "driver",
     .summary = "a board behind the driver library",
     .options = driverOptions,
     .read = readDriver,
     .settingsJson = driverSettings,
     .where = driverWhere,
     .run = runDriver},
};

} // namespace

// The span looks into a constant table that lasts as long as the program, so it can be kept.
std::span<const HeadlessTestEntry> HeadlessTests() {
    return Tests;
}

// The name must match exactly, case included. An unknown name gives null, which the caller has to
// check; a pointer found stays valid.
const HeadlessTestEntry* FindHeadlessTest(const QString& name) {
    for (const HeadlessTestEntry& entry : Tests)
        if (name == QLatin1String(entry.name))
            return &entry;
    return nullptr;
}

QString HeadlessTestNames() {
    QStringList names;
    for (const HeadlessTestEntry& entry : Tests)
        names << QLatin1String(entry.name);
    // Taking the last name needs a list that is not empty, which the table ensures. It is set
    // apart to be joined with "or": "serial, socket, library or driver".
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}
