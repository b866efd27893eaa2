// SPDX-License-Identifier: GPL-3.0-or-later
#include "OptionReading.h"

#include "settings/Constants.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>

// Turns the text of command line options into checked values, and builds the options themselves.
// StrictWholeNumber and DurationMs parse a text and give nothing when it does not fit. The readers
// fetch an option's text from the parser, check it, and return a UsageError that says what was
// expected. They write to their target only once the check has passed, so after an error it still
// holds what it held before. No state is shared, so they can be called in any order once the
// parser has parsed.
std::optional<std::int64_t> StrictWholeNumber(const QString& text, std::int64_t low,
                                              std::int64_t high) {
    // Where negatives are not allowed, the minus sign stays among the digits and the loop below
    // refuses it.
    const bool negative = text.startsWith(QLatin1Char('-')) && low < 0;
    const QStringView digits = QStringView(text).mid(negative ? 1 : 0);
    // Eighteen digits always fit in 64 bits, so the sum below cannot overflow. Leading zeros count
    // towards the eighteen.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (const QChar c : digits) {
        // Compares with 0 to 9 because QChar's isDigit also takes the digits of other scripts, for
        // which the subtraction below would give a wrong value.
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

std::optional<std::int64_t> StrictByteSize(const QString& text, std::int64_t least,
                                           std::int64_t most) {
    std::int64_t unit = 1;
    if (text.endsWith(QLatin1Char('k')))
        unit = 1000;
    else if (text.endsWith(QLatin1Char('M')))
        unit = 1'000'000;
    else if (text.endsWith(QLatin1Char('G')))
        unit = 1'000'000'000;
    const auto n = StrictWholeNumber(unit == 1 ? text : text.chopped(1), 0, most);
    if (!n || *n > most / unit || *n * unit < least)
        return std::nullopt;
    return *n * unit;
}

namespace {

// The options with a short name, spelt alike in every command that has
// them, as ping, iperf3 and mbpoll spell theirs.
constexpr std::pair<const char*, const char*> ShortNames[] = {
    {"count", "c"},  {"duration", "d"}, {"interval", "i"}, {"json", "j"},
    {"output", "o"}, {"quiet", "q"},    {"timeout", "t"},
};

} // namespace

// Without a value name the option is a flag that takes no value. A short name goes before the full
// one: "count" becomes c, count.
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
    // The user's text is filled in last, since a %2 typed in it would be replaced by a later arg.
    if (!value)
        return UsageError{QStringLiteral("--%1 needs a whole number from %2 to %3, not '%4'")
                              .arg(QLatin1String(name))
                              .arg(low)
                              .arg(high)
                              .arg(text)};
    into = *value;
    return std::nullopt;
}

namespace {

// A number alone, with the C locale's point ("5", "0.5"), as a number;
// none for any other text.
std::optional<double> bareNumber(const QString& text) {
    if (text.isEmpty() || !text.at(0).isDigit() ||
        !std::all_of(text.begin(), text.end(),
                     [](QChar c) { return c.isDigit() || c == QLatin1Char('.'); }))
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

} // namespace

std::optional<double> DurationMs(const QString& text) {
    static constexpr std::pair<const char*, double> Units[] = {
        {"ns", 1e-6}, {"us", 1e-3}, {"\u00b5s", 1e-3}, {"ms", 1.0},
        {"s", 1e3},   {"m", 60e3},  {"h", 3600e3}};
    qsizetype digits = 0;
    while (digits < text.size() && (text[digits].isDigit() || text[digits] == QLatin1Char('.')))
        ++digits;
    const QString number = text.left(digits);
    const QString unit = text.mid(digits);
    double scale = 0.0; // a number alone is no time
    for (const auto& [name, ms] : Units)
        if (unit == QString::fromUtf8(name))
            scale = ms;
    bool ok = false;
    const double value = number.toDouble(&ok); // QString reads the C locale's point
    if (!ok || scale == 0.0 || !number.at(0).isDigit() || !std::isfinite(value))
        return std::nullopt;
    return value * scale;
}

std::optional<UsageError> BareTime(const char* name, const QString& text) {
    const auto value = bareNumber(text);
    if (!value || *value == 0)
        return std::nullopt;
    return UsageError{QStringLiteral("--%1 %2: a time needs a unit, such as %2s or %2ms")
                          .arg(QLatin1String(name), text)};
}

OptionCheck ReadWholeMs(const QCommandLineParser& parser, const char* name, std::int64_t lowMs,
                        std::int64_t highMs, std::int32_t& into) {
    if (!parser.isSet(QLatin1String(name)))
        return std::nullopt;
    const QString text = parser.value(QLatin1String(name));
    if (auto bare = BareTime(name, text))
        return bare;
    // 0 is 0 in every unit: where it is in range, it needs none.
    const auto zero = bareNumber(text);
    const auto ms = zero && lowMs == 0 ? zero : DurationMs(text);
    if (!ms || *ms != std::floor(*ms) || *ms < double(lowMs) || *ms > double(highMs))
        return UsageError{QStringLiteral("--%1 needs a time of whole milliseconds from %2 ms to %3 "
                                         "ms, with its unit, such as 500ms, 90s, 10m or 2h, "
                                         "not '%4'")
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
    if (auto bare = BareTime(name, text))
        return bare;
    const auto ms = DurationMs(text);
    if (!ms)
        return UsageError{QStringLiteral("--%1 needs a time with its unit, such as 2ms or 800us, "
                                         "not '%2'")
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
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!ok || !(value >= 0) || value == std::numeric_limits<double>::infinity())
        return UsageError{QStringLiteral("--%1 needs a number of 0 or more, not '%2'")
                              .arg(QLatin1String(name), text)};
    into = value;
    return std::nullopt;
}

OptionCheck ReadText(const QCommandLineParser& parser, const char* name, bool needed,
                     QString& into) {
    // A needed option that was not given goes on to the empty test, so a missing and an empty text
    // get the same error.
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
    // Port 0 is refused, and the upper bound is the most the 16-bit target holds.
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

// Does not ask whether the option was given, so a default value set on it goes through the same
// parsing.
OptionCheck ReadPercentiles(const QCommandLineParser& parser, PercentileList& into) {
    auto list = PercentileList::Parse(parser.value(QStringLiteral("percentiles")));
    // Parse returns either the list or a text saying why not; get_if gives null when it is the
    // list.
    if (const QString* why = std::get_if<QString>(&list))
        return UsageError{
            QStringLiteral("--percentiles needs a list such as 50,99,99.9: %1").arg(*why)};
    into = std::get<PercentileList>(std::move(list));
    return std::nullopt;
}
