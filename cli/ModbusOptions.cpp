// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModbusOptions.h"

#include "modbus/ModbusFunctions.h"
#include "modbus/ModbusPdu.h"

#include <QStringList>
#include <algorithm>

namespace {

// "Modbus: 1 read coils, 2 read discrete inputs (default), ...; 5 write
// single coil, ... with --allow-writes."
QString functionHelp() {
    QStringList reads;
    QStringList writes;
    for (const ModbusFunction& function : ModbusFunctions)
        (function.writes() ? writes : reads)
            << QStringLiteral("%1 %2%3")
                   .arg(function.code)
                   .arg(QLatin1String(function.name))
                   .arg(function.code == ModbusRequest().function ? QStringLiteral(" (default)")
                                                                  : QString());
    return QStringLiteral("Modbus: %1; %2, with --allow-writes.")
        .arg(reads.join(QStringLiteral(", ")), writes.join(QStringLiteral(", ")));
}

// "5, 6, 15 or 16": the writes' codes.
QString writeCodes() {
    QStringList codes;
    for (const ModbusFunction& function : ModbusFunctions)
        if (function.writes())
            codes << QString::number(function.code);
    const QString last = codes.takeLast();
    return codes.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

} // namespace

QList<QCommandLineOption> ModbusRequestOptions() {
    const ModbusRequest defaults;
    return {
        MakeOption("unit",
                   QStringLiteral("Modbus: the unit id (default %1); for an ASCII module, its "
                                  "address. A list, 1,3,5-9, polls a serial bus, or the units "
                                  "behind each Modbus/TCP target (a gateway's), in turn.")
                       .arg(defaults.unit),
                   "N|LIST"),
        MakeOption("function", functionHelp(), "N"),
        MakeOption("start",
                   QStringLiteral("Modbus: the first address, 0 to 65535 (default %1), as it goes "
                                  "in the request: it counts from 0, where mbpoll's -r counts "
                                  "from 1 (mbpoll -r 1 is --start 0).")
                       .arg(defaults.start),
                   "N"),
        MakeOption("quantity",
                   QStringLiteral("Modbus: how many coils, inputs or registers (default %1 for "
                                  "bits, 1 for registers; a write's: its values').")
                       .arg(defaults.quantity),
                   "N"),
        MakeOption("value",
                   QStringLiteral("Modbus writes: the values, 0 or 1 for coils, 0 to 65535 for "
                                  "registers, comma-separated."),
                   "LIST"),
        MakeOption("allow-writes",
                   QStringLiteral("Lets --function %1 be sent. On a DIO module a write "
                                  "switches real outputs, every exchange of the run.")
                       .arg(writeCodes())),
    };
}

std::optional<std::vector<std::int32_t>> NumberList(const QString& text, std::int32_t low,
                                                    std::int32_t high) {
    std::vector<std::int32_t> numbers;
    if (text.isEmpty())
        return std::nullopt;
    for (const QString& part : text.split(QLatin1Char(','))) {
        // A range is 5-9, or 5:9 as mbpoll writes it.
        qsizetype dash = part.indexOf(QLatin1Char('-'));
        if (dash < 0)
            dash = part.indexOf(QLatin1Char(':'));
        const auto first = StrictWholeNumber(dash < 0 ? part : part.left(dash), low, high);
        const auto last = dash < 0 ? first : StrictWholeNumber(part.mid(dash + 1), low, high);
        if (!first || !last || *last < *first)
            return std::nullopt;
        for (std::int64_t n = *first; n <= *last; ++n) {
            if (std::find(numbers.begin(), numbers.end(), n) != numbers.end())
                return std::nullopt;
            numbers.push_back(static_cast<std::int32_t>(n));
        }
    }
    return numbers;
}

OptionCheck ReadModbusRequest(const QCommandLineParser& parser, const UnitRange& range,
                              ModbusRequest& request, std::vector<std::uint8_t>& units) {
    const auto has = [&](const char* name) { return parser.isSet(QLatin1String(name)); };
    const auto text = [&](const char* name) { return parser.value(QLatin1String(name)); };
    units.assign(1, request.unit);
    if (has("unit")) {
        const auto list = NumberList(text("unit"), range.low, range.high);
        if (!list || (list->size() > 1 && !range.list))
            return UsageError{
                range.list
                    ? QStringLiteral("--unit needs units from %1 to %2, one or a list like "
                                     "1,3,5-9 (or 5:9) with none twice, not '%3'")
                          .arg(range.low)
                          .arg(range.high)
                          .arg(text("unit"))
                    : QStringLiteral("--unit needs one unit from %1 to %2, not '%3' (a list is "
                                     "for a serial bus, or for the units behind a gateway with "
                                     "'brindle run socket')")
                          .arg(range.low)
                          .arg(range.high)
                          .arg(text("unit"))};
        units.clear();
        for (const std::int32_t unit : *list)
            units.push_back(static_cast<std::uint8_t>(unit));
        request.unit = units.front();
    }
    if (has("function")) {
        const auto function = StrictWholeNumber(text("function"), 1, 16);
        if (!function || !ModbusFunctionKnown(static_cast<std::uint8_t>(*function)))
            return UsageError{
                QStringLiteral("--function must be %1, not '%2'")
                    .arg(ModbusFunctionCodes(QStringLiteral("or")), text("function"))};
        request.function = static_cast<std::uint8_t>(*function);
        // A read of registers asks one by default, of bits eight.
        if (!FindModbusFunction(request.function)->bits())
            request.quantity = 1;
    }
    const bool writes = ModbusFunctionWrites(request.function);
    if (writes && !has("allow-writes"))
        return UsageError{QStringLiteral("--function %1 writes (%2): on a DIO module it switches "
                                         "real outputs; add --allow-writes to send it")
                              .arg(request.function)
                              .arg(ModbusFunctionName(request.function))};
    if (has("value") && !writes)
        return UsageError{
            QStringLiteral("--value is for the writes, --function %1").arg(writeCodes())};
    if (writes) {
        if (!has("value"))
            return UsageError{QStringLiteral("--function %1 needs --value").arg(request.function)};
        const bool bits = FindModbusFunction(request.function)->bits();
        request.values.clear();
        for (const QString& part : text("value").split(QLatin1Char(','))) {
            const auto value = StrictWholeNumber(part, 0, bits ? 1 : 65535);
            if (!value)
                return UsageError{QStringLiteral("--value takes %1, comma-separated, not '%2'")
                                      .arg(bits ? QStringLiteral("0 or 1")
                                                : QStringLiteral("numbers from 0 to 65535"),
                                           part)};
            request.values.push_back(static_cast<std::uint16_t>(*value));
        }
        request.quantity =
            static_cast<std::uint16_t>(std::min<std::size_t>(request.values.size(), 65535));
    }
    if (has("start")) {
        const auto start = StrictWholeNumber(text("start"), 0, 65535);
        if (!start)
            return UsageError{QStringLiteral("--start needs an address from 0 to 65535, not '%1'")
                                  .arg(text("start"))};
        request.start = static_cast<std::uint16_t>(*start);
    }
    if (has("quantity")) {
        const auto quantity = StrictWholeNumber(text("quantity"), 1, 65535);
        if (!quantity)
            return UsageError{
                QStringLiteral("--quantity needs a number from 1, not '%1'").arg(text("quantity"))};
        if (writes && *quantity != request.quantity)
            return UsageError{QStringLiteral("--quantity %1 but %2 value(s) in --value")
                                  .arg(*quantity)
                                  .arg(request.values.size())};
        request.quantity = static_cast<std::uint16_t>(*quantity);
    }
    if (const auto problem = ModbusRequestProblem(request))
        return UsageError{QStringLiteral("the request cannot be sent: %1").arg(*problem)};
    return std::nullopt;
}
