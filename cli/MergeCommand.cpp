// SPDX-License-Identifier: GPL-3.0-or-later
// `brindle merge RUN.json... [--json]`
#include "CliCommand.h"
#include "DeclaredOption.h"
#include "settings/ExitStatus.h"

namespace {

// Reads the words of `brindle merge` into a CliCommand that holds the paths and the --json choice.
// No file is opened here, so of the refusals the help describes only those about the command line
// itself are made at this point. The table below both lists the options and reads them.
const OptionOf<MergeOptions> MergeOwn[] = {
    {.name = "json",
     .value = nullptr,
     .kind = OptionOf<MergeOptions>::Kind::Flag,
     .into = &MergeOptions::json,
     .help = "Prints the merged run as one JSON object, as a run's, for brindle compare."},
};

} // namespace

QList<QCommandLineOption> MergeCommandOptions() {
    return OptionList(MergeOwn);
}

CommandReading ReadMergeCommand(const QStringList& arguments) {
    const QString helpCommand = QStringLiteral("brindle merge");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Adds up runs of one test with the same settings but for their targets, such as\n"
        "the shards of one targets file measured side by side (brindle run socket\n"
        "--shard I/N), as one run of them all would have counted them: counts, time-outs\n"
        "and bad replies add, rates add, the response times come from the histograms\n"
        "added bucket by bucket, each target keeps its row, and intervals add where they\n"
        "fall at the same time.\n\n"
        "Runs that would count twice are refused: a file given twice, a copy of a run\n"
        "(the same start and figures), the same shard again or shards of another split,\n"
        "a target in two runs (a whole run beside its shards), and a report whose\n"
        "histogram is not a run's."));
    parser.addPositionalArgument(QStringLiteral("RUN"),
                                 QStringLiteral("A run's JSON (brindle run --json), two or more."));
    parser.addOptions(MergeCommandOptions());
    // Each arg() call fills every place of the lowest number left, so %3, used twice, takes a
    // single call, and the calls must keep the order of the numbers.
    const QString epilogue =
        QStringLiteral("Exit status: %1 when merged and every run completed and passed, else "
                       "the\nworst run's (%2 a threshold failed, %3 cut short or not started); %3 "
                       "when a file\ncannot be read or the runs do not belong together, %4 for "
                       "a bad option.\n")
            .arg(ExitPassed)
            .arg(ExitThreshold)
            .arg(ExitCutShort)
            .arg(ExitBadUsage);
    // A reading returned here is already the answer and ends the function; with none, the words
    // were parsed and the checks below go on.
    if (auto reading =
            ParseCommandWords(parser, arguments.mid(1),
                              QStringLiteral("Usage: brindle merge [options] RUN.json RUN.json..."),
                              epilogue, helpCommand))
        return *reading;
    const QStringList paths = parser.positionalArguments();
    // An empty path is refused with the same message as too few. Only the number of paths counts
    // here: one file named twice passes as two.
    if (paths.size() < 2 || paths.contains(QString()))
        return CommandReading::failed(QStringLiteral("merge needs two runs' JSON files or more"),
                                      helpCommand);
    CliCommand command;
    command.kind = CliCommand::Kind::Merge;
    command.merge.paths = paths;
    // On an error an empty command is returned with it, not the one partly filled.
    if (const OptionCheck check = ReadOptions(MergeOwn, parser, command.merge))
        return {{}, check, helpCommand};
    return {command, std::nullopt, helpCommand};
}
