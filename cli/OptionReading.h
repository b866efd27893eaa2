// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PercentileList.h"
#include "settings/TestSettings.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

// A bad option or value, as a value: what is wrong, in a sentence.
struct UsageError {
    QString message;
};
// The outcome of reading an option: an error, or nothing when it was read.
using OptionCheck = std::optional<UsageError>;

// `text` as a whole number from `low` to `high`, all of it: digits, a
// minus sign before them where `low` is negative, nothing else. Options
// are read strictly; only the window's boxes take what a number begins with.
std::optional<std::int64_t> StrictWholeNumber(const QString& text, std::int64_t low,
                                              std::int64_t high);

// A size in bytes: a whole number, alone or with k, M or G for a thousand,
// a million or a billion of them ("64k", "100M", "2G"), from `least` to
// `most`; nothing for any other text.
std::optional<std::int64_t> StrictByteSize(const QString& text, std::int64_t least,
                                           std::int64_t most);

QCommandLineOption MakeOption(const char* name, const QString& help, const char* value = nullptr);

// Each reads the option `name` when it was given, into `into`, and leaves
// `into` as it is when it was not. Strict: a whole number in range, all of
// the text.
OptionCheck ReadWholeNumber(const QCommandLineParser& parser, const char* name, std::int64_t low,
                            std::int64_t high, std::int64_t& into);
// A time as the options take it: a number, with the C locale's point, and
// its unit (ns, us, ms, s, m, h): "90s", "2h", "0.5ms", "800us". In
// milliseconds; nothing for any other text, a number alone among them:
// ping and iperf3 read one as seconds, and a time is never guessed.
std::optional<double> DurationMs(const QString& text);
// The error of a time given as a number alone other than 0 ("--duration 5:
// a time needs a unit, such as 5s or 5ms"); none for any other text.
std::optional<UsageError> BareTime(const char* name, const QString& text);
// A time (DurationMs) that is a whole number of ms from `lowMs` to
// `highMs`; 0 alone, the same in every unit, where `lowMs` is 0: the
// options whose 0 means none (no time-out, no delay).
OptionCheck ReadWholeMs(const QCommandLineParser& parser, const char* name, std::int64_t lowMs,
                        std::int64_t highMs, std::int32_t& into);
// A time (DurationMs) of 0 or more, in ms.
OptionCheck ReadTimeMs(const QCommandLineParser& parser, const char* name,
                       std::optional<double>& into);
// A number of 0 or more.
OptionCheck ReadNonNegative(const QCommandLineParser& parser, const char* name,
                            std::optional<double>& into);
// A text that is not empty; `needed`: the option must be given.
OptionCheck ReadText(const QCommandLineParser& parser, const char* name, bool needed,
                     QString& into);
// A TCP port, 1 to 65535, as the port box takes it.
OptionCheck ReadPort(const QCommandLineParser& parser, std::uint16_t& into);
// --percentiles LIST into `into`.
OptionCheck ReadPercentiles(const QCommandLineParser& parser, PercentileList& into);

// The speeds a headless serial run takes: what the line's device takes,
// within what serial lines commonly do.
inline constexpr std::int32_t LowestHeadlessBaud = 1200;
inline constexpr std::int32_t HighestHeadlessBaud = 921600;

// The speeds of the window's list, "9600, 19200, ..., 115200".
QString SpeedListText();

// ReadWholeNumber into a narrower whole number.
template <typename Int>
OptionCheck ReadWhole(const QCommandLineParser& parser, const char* name, std::int64_t low,
                      std::int64_t high, Int& into) {
    std::int64_t value = into;
    OptionCheck check = ReadWholeNumber(parser, name, low, high, value);
    if (!check)
        into = static_cast<Int>(value);
    return check;
}
