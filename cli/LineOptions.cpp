// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineOptions.h"

#include "platform/SerialLink.h"
#include "settings/Constants.h"

namespace {

using LineOption = OptionOf<SerialRun>;

// Declares the serial line's options as two tables and reads them into a SerialRun. Each
// declaration carries its words, limits and help together with the function or member that stores
// the value, and the same tables serve both to list the options and to read them. They are read in
// table order, which matters where one option's reader looks at what an earlier one stored. Rules
// that need the whole line, such as the parity Modbus/RTU gets by default, are applied by
// ReadLineOptions() once both tables are read.
constexpr const char* ParityWords[] = {"none", "even", "odd"};
// Picked by the index of the word chosen, so both arrays must keep the same order: "even" is index
// 1 and gives SerialParity::Even. ProtocolWords and Protocols are tied in the same way.
constexpr SerialParity Parities[] = {SerialParity::None, SerialParity::Even, SerialParity::Odd};
// The data bits are stored as 7 plus the index, and the stop bits below as 1 plus the index, so
// these words must stay consecutive and rising.
constexpr const char* DataBitsWords[] = {"7", "8"};
constexpr const char* StopBitsWords[] = {"1", "2"};
constexpr const char* ProtocolWords[] = {"ascii", "rtu"};
constexpr SerialProtocol Protocols[] = {SerialProtocol::Ascii, SerialProtocol::ModbusRtu};

// The limits and the default are taken from the constants and a fresh SerialRun, so the help
// follows when they change.
QString baudHelp() {
    return QStringLiteral("Line speed in bit/s, %1 to %2 (default %3; the window offers %4).")
        .arg(LowestHeadlessBaud)
        .arg(HighestHeadlessBaud)
        .arg(SerialRun().baud)
        .arg(SpeedListText());
}

OptionCheck readBaud(const LineOption& declared, const QCommandLineParser& parser,
                     SerialRun& serial) {
    const QString text = parser.value(QLatin1String(declared.name));
    // Text that is not a whole number within the limits gives no value; the refusal quotes it as
    // typed and leaves serial.baud as it was.
    const auto baud = StrictWholeNumber(text, LowestHeadlessBaud, HighestHeadlessBaud);
    if (!baud)
        return UsageError{QStringLiteral("--baud needs a speed from %1 to %2 bit/s, not '%3'")
                              .arg(LowestHeadlessBaud)
                              .arg(HighestHeadlessBaud)
                              .arg(text)};
    serial.baud = static_cast<std::int32_t>(*baud);
    return std::nullopt;
}

// Read after --protocol.
OptionCheck readAddress(const LineOption& declared, const QCommandLineParser& parser,
                        SerialRun& serial) {
    // Relies on the protocol being stored already. Read earlier, serial.protocol would not yet
    // show rtu, and an address given with it would be accepted.
    if (serial.protocol == SerialProtocol::ModbusRtu)
        return UsageError{
            QStringLiteral("--address is for the ascii protocol; Modbus/RTU asks unit 1")};
    const QString text = parser.value(QLatin1String(declared.name));
    const auto address = StrictWholeNumber(text, declared.low, declared.high);
    if (!address)
        return UsageError{QStringLiteral("%1 '%2' is not an address from 0 to 255")
                              .arg(InvalidAddressText, text)};
    serial.address = static_cast<std::int16_t>(*address);
    return std::nullopt;
}

// --rs485 and its delays, for what has an `rs485` request.
template <typename Settings>
OptionCheck readRs485(const OptionOf<Settings>&, const QCommandLineParser&, Settings& settings) {
    // A fresh request carries the default delays, and its presence is what readRtsDelay() looks
    // for. Stored after the delays, it would overwrite them.
    settings.rs485 = Rs485Request();
    return std::nullopt;
}

// `Delay` names the member to fill, so one function reads both delays, and `Settings` lets it
// serve a run as well as a scan.
template <typename Settings, std::uint32_t Rs485Request::*Delay>
OptionCheck readRtsDelay(const OptionOf<Settings>& declared, const QCommandLineParser& parser,
                         Settings& settings) {
    if (!settings.rs485) // read after --rs485
        return UsageError{QStringLiteral("--%1 is for --rs485").arg(QLatin1String(declared.name))};
    std::int32_t ms = 0;
    // `ms` is stored only when this reports no error. The declared limits, 0 to 1000, keep it from
    // being negative when it is made unsigned: 2ms stores 2.
    if (auto error = ReadWholeMs(parser, declared.name, declared.low, declared.high, ms))
        return error;
    (*settings.rs485).*Delay = static_cast<std::uint32_t>(ms);
    return std::nullopt;
}

// One table for each kind of settings that has an `rs485` member. "rs485" has to stay first, as
// the delays are refused until it has stored a request.
template <typename Settings>
constexpr OptionOf<Settings> Rs485Declarations[] = {
    {.name = "rs485",
     .value = nullptr,
     .kind = OptionOf<Settings>::Kind::Own,
     .help = "Asks the kernel's RS-485 mode: the driver switches the transmitter by RTS for each "
             "request. A line that does not take it is not used.",
     .own = readRs485<Settings>},
    {.name = "rts-delay-before",
     .value = "TIME",
     .kind = OptionOf<Settings>::Kind::Own,
     .low = 0,
     .high = 1000,
     .own = readRtsDelay<Settings, &Rs485Request::delayBeforeMs>,
     .madeHelp =
         [] {
             return QStringLiteral("With --rs485: from RTS on to the first bit, whole ms up to "
                                   "1s, with its unit (default %1 ms, 0 for none): 2ms.")
                 .arg(Rs485Request().delayBeforeMs);
         }},
    {.name = "rts-delay-after",
     .value = "TIME",
     .kind = OptionOf<Settings>::Kind::Own,
     .low = 0,
     .high = 1000,
     .own = readRtsDelay<Settings, &Rs485Request::delayAfterMs>,
     .madeHelp =
         [] {
             return QStringLiteral("With --rs485: from the last bit to RTS off, whole ms up to "
                                   "1s, with its unit (default %1 ms, 0 for none): 2ms.")
                 .arg(Rs485Request().delayAfterMs);
         }},
};

// The line's own, --protocol before --address; RS-485's follow.
constexpr LineOption Line[] = {
    {.name = "baud",
     .value = "N",
     .kind = LineOption::Kind::Own,
     .own = readBaud,
     .madeHelp = baudHelp},
    {.name = "parity",
     .value = "NAME",
     .kind = LineOption::Kind::Choice,
     .help = "none, even or odd (default: none for ascii, 8N1; even for rtu, 8E1, the "
             "Modbus/RTU standard's framing and mbpoll's, but on a pseudo-terminal, which keeps "
             "no parity).",
     .choices = ParityWords,
     .choose = [](SerialRun& serial, std::size_t i) { serial.framing.parity = Parities[i]; }},
    {.name = "data-bits",
     .value = "N",
     .kind = LineOption::Kind::Choice,
     .choices = DataBitsWords,
     .choose = [](SerialRun& serial,
                  std::size_t i) { serial.framing.dataBits = static_cast<std::int32_t>(7 + i); },
     .madeHelp =
         [] {
             return QStringLiteral("7 or 8 (default %1): ASCII modules often use 7.")
                 .arg(SerialFraming().dataBits);
         }},
    {.name = "stop-bits",
     .value = "N",
     .kind = LineOption::Kind::Choice,
     .choices = StopBitsWords,
     .choose = [](SerialRun& serial,
                  std::size_t i) { serial.framing.stopBits = static_cast<std::int32_t>(1 + i); },
     .madeHelp =
         [] { return QStringLiteral("1 or 2 (default %1).").arg(SerialFraming().stopBits); }},
    {.name = "protocol",
     .value = "NAME",
     .kind = LineOption::Kind::Choice,
     .help = "ascii (default) or rtu (Modbus/RTU).",
     .choices = ProtocolWords,
     .choose = [](SerialRun& serial, std::size_t i) { serial.protocol = Protocols[i]; }},
    {.name = "address",
     .value = "N",
     .kind = LineOption::Kind::Own,
     .low = 0,
     .high = HighestUnitId,
     .into = &SerialRun::address,
     .help = "The ASCII module's address, 0 to 255 (default %1).",
     .own = readAddress},
    {.name = "keep-latency",
     .value = nullptr,
     .kind = LineOption::Kind::Flag,
     .into = &SerialRun::keepLatency,
     .help = "Makes no low-latency request: the device keeps its own setting."},
};

} // namespace

// These are the two tables ReadLineOptions() reads, so an option added to either is both offered
// and read.
QList<QCommandLineOption> LineOptions() {
    return OptionList(Line) + OptionList(Rs485Declarations<SerialRun>);
}

// serial.device must be set before the call, since the default parity depends on it. The first
// error ends the reading and may leave `serial` partly filled. With rtu on a line that is no
// pseudo-terminal, parity becomes even unless --parity is given; an explicit "--parity none" stays
// none.
OptionCheck ReadLineOptions(const QCommandLineParser& parser, SerialRun& serial) {
    if (auto error = ReadOptions(Line, parser, serial))
        return error;
    if (auto error = ReadOptions(Rs485Declarations<SerialRun>, parser, serial))
        return error;
    // Modbus/RTU's framing is 8E1 unless another parity is asked; a
    // pseudo-terminal keeps no parity, and stays 8N1.
    if (serial.protocol == SerialProtocol::ModbusRtu && !parser.isSet(QStringLiteral("parity")) &&
        !IsPseudoTerminal(serial.device))
        serial.framing.parity = SerialParity::Even;
    // Checked after both tables, so the order in which --protocol and --data-bits are typed makes
    // no difference. Stop bits are not restricted here: rtu with --stop-bits 2 passes.
    if (serial.protocol == SerialProtocol::ModbusRtu && serial.framing.dataBits != 8)
        return UsageError{
            QStringLiteral("Modbus/RTU sends 8 data bits; --data-bits 7 is for ascii")};
    return std::nullopt;
}

// The table has static storage, so the span stays valid for the whole program.
std::span<const OptionOf<SerialScan>> ScanRs485Declarations() {
    return Rs485Declarations<SerialScan>;
}
