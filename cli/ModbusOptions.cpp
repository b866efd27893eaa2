// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModbusOptions.h"

#include "DeclaredOption.h"

#include "modbus/ModbusFunctions.h"
#include "modbus/ModbusPdu.h"

#include <QStringList>
#include <algorithm>

namespace {

// "Modbus: 1 read coils, 2 read discrete inputs (default), ...; 5 write
// single coil, ... with --allow-writes."
QString functionHelp() {
    // Sorts the function table into reads and writes, keeping the table's order within each. The
    // default is marked by comparing with a freshly made ModbusRequest, so this text follows a
    // change of default there.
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
    // The table must hold at least one write, because takeLast needs a list that is not empty. For
    // 5, 6, 15 and 16 it takes off 16 and leaves 5, 6, 15 for the commas.
    const QString last = codes.takeLast();
    return codes.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// What the request's options are read into before the rules between them.
struct ModbusReading {
    // Starts as the caller's request, so an option that is not given keeps the caller's value.
    ModbusRequest request;
    std::vector<std::uint8_t> units;
    // Carried here because an option's own reader gets only its declaration, the parser and this
    // reading.
    UnitRange range;
    // Kept apart from request.quantity, so that a number the user gave can be told from a default
    // and compared with the count of values.
    std::optional<std::uint16_t> quantity; // as given
    QString values;                        // as given: their reading depends on the function
    bool allowWrites = false;
};

using ModbusOption = OptionOf<ModbusReading>;

// The number of units decides, not the spelling: where no list is allowed, "3" and "3-3" both pass
// as one unit, while "3-4" is refused.
OptionCheck readUnit(const ModbusOption& declared, const QCommandLineParser& parser,
                     ModbusReading& reading) {
    const QString text = parser.value(QLatin1String(declared.name));
    const UnitRange& range = reading.range;
    const auto list = NumberList(text, range.low, range.high);
    if (!list || (list->size() > 1 && !range.list))
        return UsageError{
            range.list ? QStringLiteral("--unit needs units from %1 to %2, one or a list like "
                                        "1,3,5-9 (or 5:9) with none twice, not '%3'")
                             .arg(range.low)
                             .arg(range.high)
                             .arg(text)
                       : QStringLiteral("--unit needs one unit from %1 to %2, not '%3' (a list is "
                                        "for a serial bus, or for the units behind a gateway with "
                                        "'brindle run socket')")
                             .arg(range.low)
                             .arg(range.high)
                             .arg(text)};
    // The list starts with the request's own unit, which would otherwise be polled besides those
    // given.
    reading.units.clear();
    // The cast keeps each number only while the caller's range lies within 0 to 255.
    for (const std::int32_t unit : *list)
        reading.units.push_back(static_cast<std::uint8_t>(unit));
    // NumberList gives back at least one number or nothing at all, so there is a first one:
    // 1,3,5-9 makes the request's unit 1.
    reading.request.unit = reading.units.front();
    return std::nullopt;
}

// Also sets the default quantity that goes with the function. A --quantity from the user waits in
// its own field until ReadModbusRequest applies it, so the order in which the two are read does
// not matter.
OptionCheck readFunction(const ModbusOption& declared, const QCommandLineParser& parser,
                         ModbusReading& reading) {
    const QString text = parser.value(QLatin1String(declared.name));
    const auto function = StrictWholeNumber(text, 1, 255);
    // The range has to be checked before the cast to a byte, which would turn 259 into 3, another
    // function's code.
    if (!function || !ModbusFunctionKnown(static_cast<std::uint8_t>(*function)))
        return UsageError{QStringLiteral("--function must be %1, not '%2'")
                              .arg(ModbusFunctionCodes(QStringLiteral("or")), text)};
    reading.request.function = static_cast<std::uint8_t>(*function);
    // A read of registers asks one by default, of bits eight.
    if (!FindModbusFunction(reading.request.function)->bits())
        reading.request.quantity = 1;
    return std::nullopt;
}

// Takes the whole range of a 16-bit address. Whether start and quantity suit each other is not
// looked at here.
OptionCheck readStart(const ModbusOption& declared, const QCommandLineParser& parser,
                      ModbusReading& reading) {
    const QString text = parser.value(QLatin1String(declared.name));
    const auto start = StrictWholeNumber(text, 0, 65535);
    if (!start)
        return UsageError{
            QStringLiteral("--start needs an address from 0 to 65535, not '%1'").arg(text)};
    reading.request.start = static_cast<std::uint16_t>(*start);
    return std::nullopt;
}

// The upper bound is only what 16 bits hold, since the real limit depends on the function. The
// finished request is checked against that in ReadModbusRequest.
OptionCheck readQuantity(const ModbusOption& declared, const QCommandLineParser& parser,
                         ModbusReading& reading) {
    const QString text = parser.value(QLatin1String(declared.name));
    const auto quantity = StrictWholeNumber(text, 1, 65535);
    if (!quantity)
        return UsageError{QStringLiteral("--quantity needs a number from 1, not '%1'").arg(text)};
    reading.quantity = static_cast<std::uint16_t>(*quantity);
    return std::nullopt;
}

// Stores the text unread; writeValues splits and checks it once all the options are in.
OptionCheck readValues(const ModbusOption& declared, const QCommandLineParser& parser,
                       ModbusReading& reading) {
    reading.values = parser.value(QLatin1String(declared.name));
    return std::nullopt;
}

// One table serves both ways: ModbusRequestOptions makes the parser's options from it and
// ReadModbusRequest reads them back through it. An Own entry names the function that reads it, a
// Flag entry the member it sets. Help that quotes a default or a code is made by a function, so
// that it follows ModbusRequest and the function table.
const ModbusOption Declarations[] = {
    {.name = "unit",
     .value = "N|LIST",
     .kind = ModbusOption::Kind::Own,
     .own = readUnit,
     .madeHelp =
         [] {
             return QStringLiteral("Modbus: the unit id (default %1); for an ASCII module, its "
                                   "address. A list, 1,3,5-9, polls a serial bus, or the units "
                                   "behind each Modbus/TCP target (a gateway's), in turn.")
                 .arg(ModbusRequest().unit);
         }},
    {.name = "function",
     .value = "N",
     .kind = ModbusOption::Kind::Own,
     .own = readFunction,
     .madeHelp = functionHelp},
    {.name = "start",
     .value = "N",
     .kind = ModbusOption::Kind::Own,
     .own = readStart,
     .madeHelp =
         [] {
             return QStringLiteral("Modbus: the first address, 0 to 65535 (default %1), as it "
                                   "goes in the request: it counts from 0, where mbpoll's -r "
                                   "counts from 1 (mbpoll -r 1 is --start 0).")
                 .arg(ModbusRequest().start);
         }},
    {.name = "quantity",
     .value = "N",
     .kind = ModbusOption::Kind::Own,
     .own = readQuantity,
     .madeHelp =
         [] {
             // The 1 for registers is plain text here and matches what readFunction sets, so the
             // two must change together.
             return QStringLiteral("Modbus: how many coils, inputs or registers (default %1 for "
                                   "bits, 1 for registers; a write's: its values').")
                 .arg(ModbusRequest().quantity);
         }},
    {.name = "value",
     .value = "LIST",
     .kind = ModbusOption::Kind::Own,
     .help = "Modbus writes: the values, 0 or 1 for coils, 0 to 65535 for registers, "
             "comma-separated.",
     .own = readValues},
    {.name = "allow-writes",
     .value = nullptr,
     .kind = ModbusOption::Kind::Flag,
     .into = &ModbusReading::allowWrites,
     .madeHelp =
         [] {
             return QStringLiteral("Lets --function %1 be sent. On a DIO module a write "
                                   "switches real outputs, every exchange of the run.")
                 .arg(writeCodes());
         }},
};

// A write's values, each 0 or 1 for coils, a word for registers.
OptionCheck writeValues(ModbusReading& reading) {
    // Runs only for a write, after every option has been read, since the function decides what a
    // value may be. Values that came with the caller's request are dropped first.
    ModbusRequest& request = reading.request;
    const bool bits = FindModbusFunction(request.function)->bits();
    request.values.clear();
    // The split keeps empty parts, so "1,,0" or a comma at the end yields an empty text, which is
    // refused as a value.
    for (const QString& part : reading.values.split(QLatin1Char(','))) {
        const auto value = StrictWholeNumber(part, 0, bits ? 1 : 65535);
        if (!value)
            return UsageError{QStringLiteral("--value takes %1, comma-separated, not '%2'")
                                  .arg(bits ? QStringLiteral("0 or 1")
                                            : QStringLiteral("numbers from 0 to 65535"),
                                       part)};
        request.values.push_back(static_cast<std::uint16_t>(*value));
    }
    // The count is capped because a bare cast would wrap: 65537 values would pass as a quantity of
    // 1.
    request.quantity =
        static_cast<std::uint16_t>(std::min<std::size_t>(request.values.size(), 65535));
    return std::nullopt;
}

} // namespace

QList<QCommandLineOption> ModbusRequestOptions() {
    return OptionList(Declarations);
}

// Keeps the order given and refuses the whole text at the first bad part, so a caller never gets
// half a list. "1,3,5-9" gives 1, 3, 5, 6, 7, 8, 9.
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
        // For "5-9" the separator is at 1, so the halves are "5" and "9". A single number is a
        // range whose two ends are the same.
        const auto first = StrictWholeNumber(dash < 0 ? part : part.left(dash), low, high);
        const auto last = dash < 0 ? first : StrictWholeNumber(part.mid(dash + 1), low, high);
        // A range that runs backwards, such as 9-5, is an error and not an empty range.
        if (!first || !last || *last < *first)
            return std::nullopt;
        // The counter is 64 bits wide, so that stepping past an end at the 32-bit maximum does not
        // overflow.
        for (std::int64_t n = *first; n <= *last; ++n) {
            // Repeats are caught across parts too: "5,3-6" fails when the range reaches 5.
            if (std::find(numbers.begin(), numbers.end(), n) != numbers.end())
                return std::nullopt;
            numbers.push_back(static_cast<std::int32_t>(n));
        }
    }
    return numbers;
}

// Works on a copy and hands over request and units only after the last check, so on an error the
// caller's own are unchanged. The rules between options come after all of them are read, because
// each needs more than one option's value.
OptionCheck ReadModbusRequest(const QCommandLineParser& parser, const UnitRange& range,
                              ModbusRequest& request, std::vector<std::uint8_t>& units) {
    // The values go in the order of ModbusReading's fields. With no --unit, the list holds just
    // the unit the request came with.
    ModbusReading reading{request, {request.unit}, range, std::nullopt, QString(), false};
    if (auto error = ReadOptions(Declarations, parser, reading))
        return error;
    // A reference, so the values and quantity that writeValues stores in the reading are seen here
    // as well.
    ModbusRequest& asked = reading.request;
    const bool writes = ModbusFunctionWrites(asked.function);
    const bool valuesGiven = parser.isSet(QStringLiteral("value"));
    // Comes before the rules on values, so a write without the flag gets this message whatever
    // else is missing.
    if (writes && !reading.allowWrites)
        return UsageError{QStringLiteral("--function %1 writes (%2): on a DIO module it switches "
                                         "real outputs; add --allow-writes to send it")
                              .arg(asked.function)
                              .arg(ModbusFunctionName(asked.function))};
    if (valuesGiven && !writes)
        return UsageError{
            QStringLiteral("--value is for the writes, --function %1").arg(writeCodes())};
    if (writes) {
        if (!valuesGiven)
            return UsageError{QStringLiteral("--function %1 needs --value").arg(asked.function)};
        if (auto error = writeValues(reading))
            return error;
    }
    // Applied after the function's default and the count of values, which it would otherwise lose
    // to. For a write it may only confirm the count: three values with --quantity 3 pass, with
    // --quantity 2 they are refused.
    if (reading.quantity) {
        if (writes && *reading.quantity != asked.quantity)
            return UsageError{QStringLiteral("--quantity %1 but %2 value(s) in --value")
                                  .arg(*reading.quantity)
                                  .arg(asked.values.size())};
        asked.quantity = *reading.quantity;
    }
    // Needs the final function, quantity and values together, so nothing may change the request
    // after it.
    if (const auto problem = ModbusRequestProblem(asked))
        return UsageError{QStringLiteral("the request cannot be sent: %1").arg(*problem)};
    request = asked;
    units = reading.units;
    return std::nullopt;
}
