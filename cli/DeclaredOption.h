// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OptionReading.h"
#include "RunOptions.h"

#include <QByteArrayView>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

// One option of a command, declared once: its name, its value and how it
// is read and checked, where it goes in the settings it is read into, and
// its help, in which "%1" stands for its default (the settings' own). Its
// short name, where it has one, is the one every command gives it. The
// rules between options are their group's, checked once all are read.
template <typename Settings> struct OptionOf {
    enum class Kind {
        Flag,    // no value: set or not
        Whole,   // a whole number from `low` to `high`
        WholeMs, // a time with its unit (500ms, 90s, 2h), whole ms from `low` to `high`; 0 alone
                 // where `low` is 0
        Text,    // a text that is not empty: a path
        Rate,    // a number of 0 or more
        Time,    // a time with its unit, of 0 or more, in ms
        Choice,  // one of the words `choices`: `choose` sets what the one given means
        Own,     // read by `own`: a value of several forms, or into what lies deeper
    };
    using Into =
        std::variant<std::monostate, bool Settings::*, std::int16_t Settings::*,
                     std::int32_t Settings::*, std::int64_t Settings::*, std::uint16_t Settings::*,
                     QString Settings::*, std::optional<double> Settings::*,
                     std::optional<double> Thresholds::*,
                     std::optional<std::uint64_t> Thresholds::*>;

    const char* name;
    const char* value; // the value's name in the help: "TIME"; null for a flag
    Kind kind;
    std::int64_t low = 0;
    std::int64_t high = 0;
    Into into = std::monostate{};
    const char* help = "";
    OptionCheck (*own)(const OptionOf& declared, const QCommandLineParser& parser,
                       Settings& settings) = nullptr;
    bool needed = false; // it must be given
    std::span<const char* const> choices = {};
    void (*choose)(Settings& settings, std::size_t choice) = nullptr;
    // The help, where it is made from other tables (a list of speeds, of
    // functions): in place of `help`.
    QString (*madeHelp)() = nullptr;

    // Its default as the help writes it: "5000"; empty where the help
    // states none.
    QString defaultText() const {
        if (!QByteArrayView(help).contains("%1"))
            return {}; // its help states none
        return std::visit(
            [](const auto& p) -> QString {
                using P = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<P, std::int16_t Settings::*> ||
                              std::is_same_v<P, std::int32_t Settings::*> ||
                              std::is_same_v<P, std::int64_t Settings::*> ||
                              std::is_same_v<P, std::uint16_t Settings::*>) {
                    static const Settings defaults{};
                    return QString::number(defaults.*p);
                }
                return {};
            },
            into);
    }

    // "none, even or odd"
    QString choiceText() const {
        QStringList words;
        for (const char* word : choices)
            words << QLatin1String(word);
        const QString last = words.takeLast();
        return words.isEmpty() ? last
                               : words.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
    }

    QCommandLineOption option() const {
        QString text = madeHelp ? madeHelp() : QString::fromUtf8(help);
        if (!madeHelp && text.contains(QLatin1String("%1")))
            text = text.arg(defaultText());
        return MakeOption(name, text, value);
    }

    // Reads it into `settings` when it was given.
    OptionCheck read(const QCommandLineParser& parser, Settings& settings) const {
        if (!parser.isSet(QLatin1String(name))) {
            if (!needed)
                return std::nullopt;
            if (kind != Kind::Text) // a text says so itself
                return UsageError{QStringLiteral("--%1 is needed").arg(QLatin1String(name))};
        }
        switch (kind) {
        case Kind::Flag:
            settings.*std::get<bool Settings::*>(into) = true;
            return std::nullopt;
        case Kind::Whole:
            return readWhole(parser, settings);
        case Kind::WholeMs:
            return ReadWholeMs(parser, name, low, high,
                               settings.*std::get<std::int32_t Settings::*>(into));
        case Kind::Text:
            return ReadText(parser, name, needed, settings.*std::get<QString Settings::*>(into));
        case Kind::Rate:
        case Kind::Time:
            return readThreshold(parser, settings);
        case Kind::Choice: {
            const QString word = parser.value(QLatin1String(name));
            for (std::size_t i = 0; i < choices.size(); ++i)
                if (word == QLatin1String(choices[i])) {
                    choose(settings, i);
                    return std::nullopt;
                }
            return UsageError{QStringLiteral("--%1 must be %2, not '%3'")
                                  .arg(QLatin1String(name), choiceText(), word)};
        }
        case Kind::Own:
            return own(*this, parser, settings);
        }
        return std::nullopt;
    }

private:
    OptionCheck readWhole(const QCommandLineParser& parser, Settings& settings) const {
        if (const auto* p = std::get_if<std::int16_t Settings::*>(&into))
            return ReadWhole(parser, name, low, high, settings.**p);
        if (const auto* p = std::get_if<std::int32_t Settings::*>(&into))
            return ReadWhole(parser, name, low, high, settings.**p);
        if (const auto* p = std::get_if<std::uint16_t Settings::*>(&into))
            return ReadWhole(parser, name, low, high, settings.**p);
        if (const auto* p = std::get_if<std::int64_t Settings::*>(&into))
            return ReadWholeNumber(parser, name, low, high, settings.**p);
        if constexpr (requires { settings.thresholds; }) {
            std::int64_t most = 0;
            if (auto error = ReadWholeNumber(parser, name, low, high, most))
                return error;
            settings.thresholds.*std::get<std::optional<std::uint64_t> Thresholds::*>(into) =
                static_cast<std::uint64_t>(most);
        }
        return std::nullopt;
    }

    // A number of the settings' own, or one of a run's thresholds.
    OptionCheck readThreshold(const QCommandLineParser& parser, Settings& settings) const {
        std::optional<double>* number = nullptr;
        if (const auto* p = std::get_if<std::optional<double> Settings::*>(&into))
            number = &(settings.**p);
        if constexpr (requires { settings.thresholds; })
            if (const auto* p = std::get_if<std::optional<double> Thresholds::*>(&into))
                number = &(settings.thresholds.**p);
        return kind == Kind::Rate ? ReadNonNegative(parser, name, *number)
                                  : ReadTimeMs(parser, name, *number);
    }
};

// The options of a group of declarations, for the parser and the help.
template <typename Settings>
QList<QCommandLineOption> OptionList(std::span<const OptionOf<Settings>> declarations) {
    QList<QCommandLineOption> list;
    for (const OptionOf<Settings>& declared : declarations)
        list << declared.option();
    return list;
}

// Reads each of them that was given, in their order; the rules between
// them are the caller's.
template <typename Settings>
OptionCheck ReadOptions(std::span<const OptionOf<Settings>> declarations,
                        const QCommandLineParser& parser, Settings& settings) {
    for (const OptionOf<Settings>& declared : declarations)
        if (auto error = declared.read(parser, settings))
            return error;
    return std::nullopt;
}

template <typename Settings, std::size_t N>
QList<QCommandLineOption> OptionList(const OptionOf<Settings> (&declarations)[N]) {
    return OptionList(std::span<const OptionOf<Settings>>(declarations));
}

template <typename Settings, std::size_t N>
OptionCheck ReadOptions(const OptionOf<Settings> (&declarations)[N],
                        const QCommandLineParser& parser, Settings& settings) {
    return ReadOptions(std::span<const OptionOf<Settings>>(declarations), parser, settings);
}

// The options of `brindle run`, read into the run's options.
using DeclaredOption = OptionOf<RunOptions>;
