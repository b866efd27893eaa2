// SPDX-License-Identifier: GPL-3.0-or-later
#include "OptionReading.h"

#include "platform/SerialLink.h"
#include "settings/Constants.h"

#include <QStringList>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

std::optional<std::int64_t> StrictWholeNumber(const QString& text, std::int64_t low,
                                              std::int64_t high) {
    const bool negative = text.startsWith(QLatin1Char('-')) && low < 0;
    const QStringView digits = QStringView(text).mid(negative ? 1 : 0);
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (negative)
        value = -value;
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

namespace {

// The options with a short name, spelt alike in every command that has
// them, as ping, iperf3 and mbpoll spell theirs.
constexpr std::pair<const char*, const char*> ShortNames[] = {
    {"count", "c"},  {"duration", "d"}, {"interval", "i"}, {"json", "j"},
    {"output", "o"}, {"quiet", "q"},    {"timeout", "t"},
};

} // namespace

QCommandLineOption MakeOption(const char* name, const QString& help, const char* value) {
    QStringList names{QLatin1String(name)};
    for (const auto& [full, letter] : ShortNames)
        if (!std::strcmp(full, name))
            names.prepend(QLatin1String(letter));
    return value ? QCommandLineOption(names, help, QLatin1String(value))
                 : QCommandLineOption(names, help);
}

OptionCheck ReadWholeNumber(const QCommandLineParser& parser, const char* name, std::int64_t low,
                            std::int64_t high, std::int64_t& into) {
    if (!parser.isSet(QLatin1String(name)))
        return std::nullopt;
    const QString text = parser.value(QLatin1String(name));
    const auto value = StrictWholeNumber(text, low, high);
    if (!value)
        return UsageError{QStringLiteral("--%1 needs a whole number from %2 to %3, not '%4'")
                              .arg(QLatin1String(name))
                              .arg(low)
                              .arg(high)
                              .arg(text)};
    into = *value;
    return std::nullopt;
}

std::optional<double> DurationMs(const QString& text) {
    static constexpr std::pair<const char*, double> Units[] = {
        {"ns", 1e-6}, {"us", 1e-3}, {"\u00b5s", 1e-3}, {"ms", 1.0},
        {"s", 1e3},   {"m", 60e3},  {"h", 3600e3}};
    qsizetype digits = 0;
    while (digits < text.size() && (text[digits].isDigit() || text[digits] == QLatin1Char('.')))
        ++digits;
    const QString number = text.left(digits);
    const QString unit = text.mid(digits);
    double scale = unit.isEmpty() ? 1.0 : 0.0;
    for (const auto& [name, ms] : Units)
        if (unit == QString::fromUtf8(name))
            scale = ms;
    bool ok = false;
    const double value = number.toDouble(&ok); // QString reads the C locale's point
    if (!ok || scale == 0.0 || !number.at(0).isDigit() || !std::isfinite(value))
        return std::nullopt;
    return value * scale;
}

OptionCheck ReadWholeMs(const QCommandLineParser& parser, const char* name, std::int64_t lowMs,
                        std::int64_t highMs, std::int32_t& into) {
    if (!parser.isSet(QLatin1String(name)))
        return std::nullopt;
    const QString text = parser.value(QLatin1String(name));
    const auto ms = DurationMs(text);
    if (!ms || *ms != std::floor(*ms) || *ms < double(lowMs) || *ms > double(highMs))
        return UsageError{QStringLiteral("--%1 needs a time of whole milliseconds from %2 ms to %3 "
                                         "ms, such as 500ms, 90s, 10m or 2h (a bare number is in "
                                         "ms), not '%4'")
                              .arg(QLatin1String(name))
                              .arg(lowMs)
                              .arg(highMs)
                              .arg(text)};
    into = static_cast<std::int32_t>(*ms);
    return std::nullopt;
}

OptionCheck ReadTimeMs(const QCommandLineParser& parser, const char* name,
                       std::optional<double>& into) {
    if (!parser.isSet(QLatin1String(name)))
        return std::nullopt;
    const QString text = parser.value(QLatin1String(name));
    const auto ms = DurationMs(text);
    if (!ms)
        return UsageError{QStringLiteral("--%1 needs a time, such as 2ms, 800us or 0.5 (a bare "
                                         "number is in ms), not '%2'")
                              .arg(QLatin1String(name), text)};
    into = *ms;
    return std::nullopt;
}

OptionCheck ReadNonNegative(const QCommandLineParser& parser, const char* name,
                            std::optional<double>& into) {
    if (!parser.isSet(QLatin1String(name)))
        return std::nullopt;
    const QString text = parser.value(QLatin1String(name));
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= 0) || value == std::numeric_limits<double>::infinity())
        return UsageError{QStringLiteral("--%1 needs a number of 0 or more, not '%2'")
                              .arg(QLatin1String(name), text)};
    into = value;
    return std::nullopt;
}

OptionCheck ReadText(const QCommandLineParser& parser, const char* name, bool needed,
                     QString& into) {
    if (!parser.isSet(QLatin1String(name)) && !needed)
        return std::nullopt;
    const QString value = parser.value(QLatin1String(name));
    if (value.isEmpty())
        return UsageError{QStringLiteral("--%1 is needed, and not empty").arg(QLatin1String(name))};
    into = value;
    return std::nullopt;
}

OptionCheck ReadPort(const QCommandLineParser& parser, std::uint16_t& into) {
    if (!parser.isSet(QStringLiteral("port")))
        return std::nullopt;
    const QString text = parser.value(QStringLiteral("port"));
    const auto port = StrictWholeNumber(text, 1, 65535);
    if (!port)
        return UsageError{
            QStringLiteral("%1 '%2' is not a port from 1 to 65535").arg(InvalidPortText, text)};
    into = static_cast<std::uint16_t>(*port);
    return std::nullopt;
}

QString SpeedListText() {
    QStringList speeds;
    for (const std::int32_t speed : SerialSpeeds)
        speeds << QString::number(speed);
    return speeds.join(QStringLiteral(", "));
}

QList<QCommandLineOption> LineOptions() {
    const SerialRun defaults;
    return QList<QCommandLineOption>{
               MakeOption(
                   "baud",
                   QStringLiteral("Line speed in bit/s, %1 to %2 (default %3; the window offers "
                                  "%4).")
                       .arg(LowestHeadlessBaud)
                       .arg(HighestHeadlessBaud)
                       .arg(defaults.baud)
                       .arg(SpeedListText()),
                   "N"),
               MakeOption(
                   "parity",
                   QStringLiteral("none, even or odd (default: none for ascii, 8N1; even for "
                                  "rtu, 8E1, the Modbus/RTU standard's framing and mbpoll's, "
                                  "but on a pseudo-terminal, which keeps no parity)."),
                   "NAME"),
               MakeOption("data-bits",
                          QStringLiteral("7 or 8 (default %1): ASCII modules often use 7.")
                              .arg(defaults.framing.dataBits),
                          "N"),
               MakeOption("stop-bits",
                          QStringLiteral("1 or 2 (default %1).").arg(defaults.framing.stopBits),
                          "N"),
               MakeOption("protocol", QStringLiteral("ascii (default) or rtu (Modbus/RTU)."),
                          "NAME"),
               MakeOption("address",
                          QStringLiteral("The ASCII module's address, 0 to %1 (default %2).")
                              .arg(HighestUnitId)
                              .arg(defaults.address),
                          "N"),
               MakeOption("keep-latency",
                          QStringLiteral("Makes no low-latency request: the device keeps its own "
                                         "setting.")),
           } +
           Rs485Options();
}

QList<QCommandLineOption> Rs485Options() {
    const Rs485Request defaults;
    return {
        MakeOption("rs485",
                   QStringLiteral("Asks the kernel's RS-485 mode: the driver switches the "
                                  "transmitter by RTS for each request. A line that does not take "
                                  "it is not used.")),
        MakeOption("rts-delay-before",
                   QStringLiteral("With --rs485: from RTS on to the first bit, whole ms up to "
                                  "1s (default %1): 2ms, 1 (a bare number in ms).")
                       .arg(defaults.delayBeforeMs),
                   "TIME"),
        MakeOption("rts-delay-after",
                   QStringLiteral("With --rs485: from the last bit to RTS off, whole ms up to "
                                  "1s (default %1): 2ms, 1 (a bare number in ms).")
                       .arg(defaults.delayAfterMs),
                   "TIME"),
    };
}

OptionCheck ReadRs485Options(const QCommandLineParser& parser, std::optional<Rs485Request>& into) {
    Rs485Request request;
    for (const auto& [name, delay] : {std::pair{"rts-delay-before", &request.delayBeforeMs},
                                      std::pair{"rts-delay-after", &request.delayAfterMs}}) {
        if (!parser.isSet(QLatin1String(name)))
            continue;
        if (!parser.isSet(QStringLiteral("rs485")))
            return UsageError{QStringLiteral("--%1 is for --rs485").arg(QLatin1String(name))};
        std::int32_t ms = 0;
        if (auto error = ReadWholeMs(parser, name, 0, 1000, ms))
            return error;
        *delay = static_cast<std::uint32_t>(ms);
    }
    into = parser.isSet(QStringLiteral("rs485")) ? std::optional(request) : std::nullopt;
    return std::nullopt;
}

OptionCheck ReadLineOptions(const QCommandLineParser& parser, SerialRun& serial) {
    const auto has = [&](const char* name) { return parser.isSet(QLatin1String(name)); };
    const auto text = [&](const char* name) { return parser.value(QLatin1String(name)); };
    if (has("baud")) {
        const auto baud = StrictWholeNumber(text("baud"), LowestHeadlessBaud, HighestHeadlessBaud);
        if (!baud)
            return UsageError{QStringLiteral("--baud needs a speed from %1 to %2 bit/s, not '%3'")
                                  .arg(LowestHeadlessBaud)
                                  .arg(HighestHeadlessBaud)
                                  .arg(text("baud"))};
        serial.baud = static_cast<std::int32_t>(*baud);
    }
    if (has("parity")) {
        const QString parity = text("parity");
        if (parity == QLatin1String("none"))
            serial.framing.parity = SerialParity::None;
        else if (parity == QLatin1String("even"))
            serial.framing.parity = SerialParity::Even;
        else if (parity == QLatin1String("odd"))
            serial.framing.parity = SerialParity::Odd;
        else
            return UsageError{
                QStringLiteral("--parity must be none, even or odd, not '%1'").arg(parity)};
    }
    for (const auto& [name, into, low] : {std::tuple{"data-bits", &serial.framing.dataBits, 7},
                                          std::tuple{"stop-bits", &serial.framing.stopBits, 1}}) {
        if (!has(name))
            continue;
        const auto bits = StrictWholeNumber(text(name), low, low + 1);
        if (!bits)
            return UsageError{QStringLiteral("--%1 must be %2 or %3, not '%4'")
                                  .arg(QLatin1String(name))
                                  .arg(low)
                                  .arg(low + 1)
                                  .arg(text(name))};
        *into = static_cast<std::int32_t>(*bits);
    }
    if (has("protocol")) {
        const QString protocol = text("protocol");
        if (protocol == QLatin1String("ascii"))
            serial.protocol = SerialProtocol::Ascii;
        else if (protocol == QLatin1String("rtu"))
            serial.protocol = SerialProtocol::ModbusRtu;
        else
            return UsageError{
                QStringLiteral("--protocol must be ascii or rtu, not '%1'").arg(protocol)};
    }
    if (has("address")) {
        if (serial.protocol == SerialProtocol::ModbusRtu)
            return UsageError{
                QStringLiteral("--address is for the ascii protocol; Modbus/RTU asks unit 1")};
        const auto address = StrictWholeNumber(text("address"), 0, HighestUnitId);
        if (!address)
            return UsageError{QStringLiteral("%1 '%2' is not an address from 0 to 255")
                                  .arg(InvalidAddressText, text("address"))};
        serial.address = static_cast<std::int16_t>(*address);
    }
    // Modbus/RTU's framing is 8E1 unless another parity is asked; a
    // pseudo-terminal keeps no parity, and stays 8N1.
    if (serial.protocol == SerialProtocol::ModbusRtu && !has("parity") &&
        !IsPseudoTerminal(serial.device))
        serial.framing.parity = SerialParity::Even;
    if (serial.protocol == SerialProtocol::ModbusRtu && serial.framing.dataBits != 8)
        return UsageError{
            QStringLiteral("Modbus/RTU sends 8 data bits; --data-bits 7 is for ascii")};
    serial.keepLatency = has("keep-latency");
    return ReadRs485Options(parser, serial.rs485);
}
