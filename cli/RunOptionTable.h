// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "OptionReading.h"
#include "RunOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <cstdint>
#include <span>
#include <variant>

// One option of `brindle run`, declared once: its name, its value and how
// it is read and checked, where it goes in the run's options, and its
// help, in which "%1" stands for its default (the run options' own). Its
// short name, where it has one, is the one every command gives it.
struct DeclaredOption {
    enum class Kind {
        Flag,    // no value: set or not
        Whole,   // a whole number from `low` to `high`
        WholeMs, // a time (500ms, 90s, 2h; a bare number is in ms), whole ms from `low` to `high`
        Text,    // a text that is not empty: a path
        Rate,    // a number of 0 or more
        Time,    // a time of 0 or more, in ms
        Own,     // read by `own`: a value of two forms
    };
    using Into = std::variant<bool RunOptions::*, std::int32_t RunOptions::*,
                              std::int64_t RunOptions::*, std::uint16_t RunOptions::*,
                              QString RunOptions::*, std::optional<double> Thresholds::*,
                              std::optional<std::uint64_t> Thresholds::*, std::monostate>;

    const char* name;
    const char* value; // the value's name in the help: "TIME"; null for a flag
    Kind kind;
    std::int64_t low = 0;
    std::int64_t high = 0;
    Into into = std::monostate{};
    const char* help = "";
    OptionCheck (*own)(const QCommandLineParser& parser, RunOptions& options) = nullptr;
    bool needed = false; // it must be given

    // Its default as the help writes it: "5000"; empty where the help
    // states none.
    QString defaultText() const;
    QCommandLineOption option() const;
    // Reads it into `options` when it was given.
    OptionCheck read(const QCommandLineParser& parser, RunOptions& options) const;
};

// The options of a group of declarations, for the parser and the help.
QList<QCommandLineOption> OptionList(std::span<const DeclaredOption> declarations);
// Reads each of them that was given, in their order; the rules between
// them are the caller's.
OptionCheck ReadOptions(std::span<const DeclaredOption> declarations,
                        const QCommandLineParser& parser, RunOptions& options);

// The options every test of `brindle run` has, in the order of the help.
std::span<const DeclaredOption> CommonRunOptions();
