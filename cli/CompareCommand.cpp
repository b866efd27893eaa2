// SPDX-License-Identifier: GPL-3.0-or-later
// `brindle compare BASE.json NEW.json [options]`
#include "CliCommand.h"
#include "DeclaredOption.h"
#include "settings/ExitStatus.h"

#include <algorithm>

namespace {

using CompareOption = OptionOf<CompareOptions>;

// Reads the --percentiles list and then checks it against the p99 limit. The check sees that limit
// only if maxP99RisePercent is already in options when this runs; the table keeps the percentiles
// row after the limit's row.
OptionCheck readPercentiles(const CompareOption&, const QCommandLineParser& parser,
                            CompareOptions& options) {
    if (OptionCheck bad = ReadPercentiles(parser, options.percentiles))
        return bad;
    // For example --max-p99-rise 10 with --percentiles 50,90 is refused here. RunComparisonReport
    // looks p99 up among the compared figures, so without this check the limit would have nothing
    // to judge and could not be broken.
    if (options.maxP99RisePercent &&
        std::none_of(options.percentiles.begin(), options.percentiles.end(),
                     [](const Percentile& p) { return p.key == QLatin1String("p99"); }))
        return UsageError{QStringLiteral("--max-p99-rise limits p99: give 99 among --percentiles")};
    return std::nullopt;
}

// The one table behind both declaring the options (CompareCommandOptions) and reading their values
// (ReadOptions), so a row added here reaches both. The two limits are optional fields: left unset,
// they judge nothing.
const CompareOption CompareLimits[] = {
    {.name = "max-rate-drop",
     .value = "PCT",
     .kind = CompareOption::Kind::Rate,
     .into = &CompareOptions::maxRateDropPercent,
     .help = "Limit: fails when the rate dropped by more than PCT percent, beyond noise."},
    {.name = "max-p99-rise",
     .value = "PCT",
     .kind = CompareOption::Kind::Rate,
     .into = &CompareOptions::maxP99RisePercent,
     .help = "Limit: fails when p99 rose by more than PCT percent, beyond noise."},
    {.name = "percentiles",
     .value = "LIST",
     .kind = CompareOption::Kind::Own,
     .own = readPercentiles,
     .madeHelp =
         [] {
             // Built when asked for, so that the default shown is the text of a default
             // PercentileList and cannot drift from it.
             return QStringLiteral("The quantiles compared (default %1), each as the run "
                                   "reported it or, where it reported others, from its "
                                   "histogram; beyond noise by its intervals where they give it.")
                 .arg(PercentileList().text());
         }},
};

} // namespace

// Both parsers of ReadCompareCommand take this list. They must know the same options, or the value
// of an option would be counted as a file by one and not by the other.
QList<QCommandLineOption> CompareCommandOptions() {
    return OptionList(CompareLimits);
}

// Turns the words into the paths of two sides and the options. The files are told apart first and
// the options' values read last; each fault ends the reading with a message and the help command
// to name with it.
CommandReading ReadCompareCommand(const QStringList& arguments) {
    const QString helpCommand = QStringLiteral("brindle compare");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Compares runs from their JSON (brindle run TEST --json, --json-lines, or --repeat N\n"
        "--json for several): for the rate, p50, p90, p99, p99.9 (or --percentiles), time-outs\n"
        "and bad replies, the base, the new, the change and whether it is beyond noise.\n\n"
        "Several runs a side (BASE... -- NEW..., or a file of --repeat's runs each) are\n"
        "judged against the spread between runs, which on a shared machine is larger than\n"
        "the spread inside one: each figure is the median of its side's runs, beyond noise\n"
        "when the runs differ by a rank test and by more than their spread; 4 runs a side\n"
        "at least, 10 to tell a change of some percent. One run a side can only say that a\n"
        "change is within the runs' own noise (their 100 ms steps, their intervals or\n"
        "histograms), not that one beyond it is more than the noise between runs.\n\n"
        "A side's runs count once each and share their settings: a run given twice (the\n"
        "same file, a copy, one run repeated in a file) and a side of runs of different\n"
        "settings are refused."));
    parser.addPositionalArgument(QStringLiteral("BASE"),
                                 QStringLiteral("The run (or runs) to compare with."));
    parser.addPositionalArgument(QStringLiteral("NEW"),
                                 QStringLiteral("The run (or runs) to compare, after --."));
    parser.addOptions(CompareCommandOptions());
    const QString epilogue =
        QStringLiteral("Exit status: %1 when no limit is broken, %2 when one is, %3 when a file\n"
                       "cannot be read or the runs cannot be compared, %4 for a bad option or "
                       "value.\n")
            .arg(ExitPassed)
            .arg(ExitThreshold)
            .arg(ExitCutShort)
            .arg(ExitBadUsage);
    // BASE... -- NEW...: the files after "--" are the new side's. Options
    // go anywhere, before the files, between them or after them.
    QStringList words = arguments.mid(1);
    // Only the first "--" divides the sides. It is taken out of the words because the parser would
    // take everything after it for files, options too. With "A B -- C --max-rate-drop 5", newWords
    // is "C --max-rate-drop 5" and the whole is parsed as "A B C --max-rate-drop 5".
    const qsizetype split = words.indexOf(QStringLiteral("--"));
    QStringList newWords;
    if (split >= 0) {
        newWords = words.mid(split + 1);
        words.removeAt(split);
    }
    if (auto reading = ParseCommandWords(
            parser, words,
            QStringLiteral("Usage: brindle compare BASE.json NEW.json [options]\n"
                           "       brindle compare BASE.json... -- NEW.json... [options]"),
            epilogue, helpCommand))
        return *reading;
    // Files of both sides in the order given, with the options and their values already taken out.
    const QStringList files = parser.positionalArguments();
    QStringList baseSide;
    QStringList newSide;
    // Without a divider only the plain form is clear: two files, the first the base and the second
    // the new run. Three files could be split either way, so they are refused.
    if (split < 0) {
        if (files.size() != 2)
            return CommandReading::failed(
                QStringLiteral("compare needs two files, the base run's JSON and the new one's "
                               "(or BASE... -- NEW...)"),
                helpCommand);
        baseSide = files.mid(0, 1);
        newSide = files.mid(1);
    } else {
        // The files among the words after "--", read as the whole were:
        // the last of them all.
        QCommandLineParser after;
        // This parser only counts files, so what parse returns is not looked at. Its first word
        // stands where the parser expects the program's name and is skipped. With files A, B, C
        // and one of them after the divider, newFiles is 1: A and B are the base side, C the new
        // one.
        after.addOptions(CompareCommandOptions());
        after.parse(QStringList{words.first()} + newWords);
        const qsizetype newFiles = after.positionalArguments().size();
        baseSide = files.mid(0, files.size() - newFiles);
        newSide = files.mid(files.size() - newFiles);
    }
    // Catches a divider with no file on one side of it, and an empty word given as a path, in the
    // two-file form as well. RunComparisonReport takes the first run of each side and so needs at
    // least one path on both.
    if (baseSide.isEmpty() || newSide.isEmpty() || baseSide.contains(QString()) ||
        newSide.contains(QString()))
        return CommandReading::failed(
            QStringLiteral("compare needs the base runs' files before -- and the new ones' after"),
            helpCommand);
    CliCommand command;
    command.kind = CliCommand::Kind::Compare;
    command.compare.basePaths = baseSide;
    command.compare.newPaths = newSide;
    // A bad value gives back an empty command with the error, not the half-filled one.
    if (const OptionCheck check = ReadOptions(CompareLimits, parser, command.compare))
        return {{}, check, helpCommand};
    return {command, std::nullopt, helpCommand};
}
