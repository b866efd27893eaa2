// SPDX-License-Identifier: GPL-3.0-or-later
// `brindle run TEST [options]`
#include "CliCommand.h"
#include "OutputPath.h"
#include "RunOptionTable.h"
#include "ServeConfig.h"
#include "TestTable.h"
#include "settings/ExitStatus.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <limits>

namespace {

// What each exit status of a run means, as its help tells it: a run
// stopped once it had begun is judged by its figures so far, as one that
// finished (CliProgram's judge).
struct StatusMeaning {
    // One row of the exit status help: the number and its text, in which each line break marks
    // where statusHelp() indents.
    int status;
    const char* meaning; // its lines after the first are indented under it
};
// Shown in this order by the help of `run`, of each test and of `serve`, so a change of what a
// status means has to be made here too.
constexpr StatusMeaning RunStatuses[] = {
    {ExitPassed, "the run finished, or was stopped once it had begun (Ctrl-C, SIGTERM,\n"
                 "SIGHUP), and every threshold held"},
    {ExitThreshold, "a threshold failed, no good reply came, or with --reconnect the device\n"
                    "was lost and never came back (each is named on standard error)"},
    {ExitCutShort, "the run could not start (device not opened, connection refused or not\n"
                   "answered, a stop before it began) or was cut short (the device lost,\n"
                   "--max-errors reached), or an output (--samples, --plot, --capture,\n"
                   "--metrics, --output) could not be opened or written (a FIFO that\n"
                   "nothing reads is refused before the run)"},
    {ExitBadUsage, "a bad option or value"},
};

QString statusHelp() {
    // The status is padded to four columns after two spaces, so its text starts in column six; the
    // six spaces put after each line break bring the further lines under it.
    QString text = QStringLiteral("Exit status:\n");
    for (const auto& [status, meaning] : RunStatuses)
        text += QStringLiteral("  %1").arg(status, -4) +
                QString::fromUtf8(meaning).replace(QLatin1Char('\n'), QStringLiteral("\n      ")) +
                QLatin1Char('\n');
    return text;
}

// The tests are listed from the table, so a new entry shows up without a change here. Names are
// padded to eight characters; a longer one is not cut but pushes its summary to the right.
QString runHelp() {
    QString tests;
    for (const HeadlessTestEntry& entry : HeadlessTests())
        tests += QStringLiteral("  %1 %2\n")
                     .arg(QString::fromLatin1(entry.name).leftJustified(8))
                     .arg(QLatin1String(entry.summary));
    return QStringLiteral("Usage: brindle run TEST [options]\n"
                          "Runs one test with no window and prints its figures.\n\n"
                          "Tests:\n") +
           tests +
           QStringLiteral(
               "\n'brindle run TEST --help' lists the options of a test; 'brindle list driver'\n"
               "lists the driver library's devices, modules and ports; 'brindle doctor DEVICE'\n"
               "tells what is behind a serial device.\n\n");
}

// Two outputs written into one file would leave only the one written last.
OptionCheck differentOutputs(std::initializer_list<std::pair<const char*, QString>> outputs) {
    // Looks at each pair once, so five outputs make ten comparisons, and reports the first clash.
    // OutputIdentity is compared rather than the text typed. Empty paths are outputs not asked for
    // and are skipped, or two of them would count as one file.
    for (auto a = outputs.begin(); a != outputs.end(); ++a)
        for (auto b = a + 1; b != outputs.end(); ++b)
            if (!a->second.isEmpty() && !b->second.isEmpty() &&
                OutputIdentity(a->second) == OutputIdentity(b->second))
                return UsageError{
                    QStringLiteral("--%1 and --%2 both write %3: give each its own "
                                   "file")
                        .arg(QLatin1String(a->first), QLatin1String(b->first), b->second)};
    return std::nullopt;
}

// The options every test has, each read as it is declared, then the rules
// between them.
OptionCheck readCommonOptions(const QCommandLineParser& parser, RunOptions& run) {
    // Expects `run.test` to be set and the test's own reader to have filled `run`, since the rules
    // below look at both. The first failure is returned, and `run` may by then be partly filled,
    // so a caller that gets an error drops it.
    if (auto e = ReadOptions(CommonRunOptions(), parser, run))
        return e;
    // Tells an option that was typed from one that has its default, which the value in `run` alone
    // does not show.
    const auto given = [&parser](const char* name) { return parser.isSet(QLatin1String(name)); };
    if (run.timeoutMs == 0 && !run.test->waitsWithoutTimeout)
        return UsageError{QStringLiteral("--timeout 0 (no time-out) is for the serial and socket "
                                         "tests: this one waits on each exchange inside its "
                                         "library, and a device that never answered would hold "
                                         "the run")};
    // A count alone has no time limit.
    if (given("count") && !given("duration"))
        run.durationMs = RunOptions::LongestMs;
    // Each loop makes a share of the count: some at least.
    if (run.loops > run.countLimit)
        run.loops = static_cast<std::int32_t>(run.countLimit);
    // Follows from the option being given, whatever its value: without --interval there is no
    // table.
    run.intervalTable = given("interval");
    if (run.reconnectAfterTimeouts > 0 && !run.reconnect)
        return UsageError{QStringLiteral("--reconnect-after is for a run with --reconnect")};
    // Has to come before the next assignment, which sets `json` for --json-lines as well: after
    // it, --json-lines alone would be refused as if both had been given.
    if (run.jsonLines && run.json)
        return UsageError{QStringLiteral("--json and --json-lines are two forms of one report: "
                                         "give one of them")};
    // From here on `json` means a JSON report of either form, and `jsonLines` tells which.
    run.json = run.json || run.jsonLines;
    if (!run.capturePath.isEmpty() && run.test->capture == CaptureLink::None)
        return UsageError{QStringLiteral("--capture is for the socket and serial tests: the %1 "
                                         "test's exchanges are not captured")
                              .arg(QLatin1String(run.test->name))};
    // One check for both pacing options. Should both be given to a test without links, the message
    // names --rate; for a test with links the clash of the two is caught further down.
    if ((run.pollIntervalMs || run.rate) && !run.test->links)
        return UsageError{QStringLiteral("--%1 is for the serial and socket tests")
                              .arg(QLatin1String(run.rate ? "rate" : "poll-interval"))};
    if (given("warmup") && given("warmup-count"))
        return UsageError{QStringLiteral("--warmup and --warmup-count are two ways of giving one "
                                         "warm-up, a time or a count: give one of them")};
    if (run.pollIntervalMs && run.rate)
        return UsageError{QStringLiteral("--poll-interval and --rate are two ways of pacing a "
                                         "run: give one of them")};
    // The range is half open: 0 and negative rates are refused, fractions such as 0.5 pass, and
    // 10000000 itself is still taken.
    if (run.rate && (*run.rate <= 0 || *run.rate > 10'000'000))
        return UsageError{QStringLiteral("--rate needs a number of requests a second above 0, "
                                         "up to 10000000")};
    if (run.pollIntervalMs && run.inFlight > 1)
        return UsageError{QStringLiteral("--poll-interval polls one request at a time on each "
                                         "connection: give it without --in-flight")};
    // The capture options build on each other: --capture-files needs a limit and the limit needs a
    // file, so this check and the next two together require all that --capture-files rests on.
    if (run.captureLimitBytes && run.capturePath.isEmpty())
        return UsageError{QStringLiteral("--capture-limit is the size of a --capture FILE")};
    if (run.captureLimitBytes && run.capturePath == QLatin1String("-"))
        return UsageError{QStringLiteral("--capture-limit turns the capture over into new files: "
                                         "give it a FILE, not standard output")};
    if (given("capture-files") && !run.captureLimitBytes)
        return UsageError{QStringLiteral("--capture-files is the number of files of a "
                                         "--capture-limit SIZE")};
    // Checked ahead of the general comparison so that the message can speak of standard output
    // instead of a file called "-".
    if (run.capturePath == QLatin1String("-") && run.samplesPath == QLatin1String("-"))
        return UsageError{QStringLiteral("--capture - and --samples - would both take standard "
                                         "output: give a file to one of them")};
    // Takes in every path the rules here deal with. An output added to the options needs its pair
    // here, or it could share a file with another unnoticed.
    if (auto e = differentOutputs({{"samples", run.samplesPath},
                                   {"capture", run.capturePath},
                                   {"plot", run.plotPath},
                                   {"metrics", run.metricsPath},
                                   {"output", run.outputPath}}))
        return e;
    // The samples, plot and capture are refused with --repeat; --metrics and --output are not in
    // this list and go with it.
    if (run.repeat > 1)
        for (const auto& [name, path] :
             {std::pair{"samples", run.samplesPath}, std::pair{"plot", run.plotPath},
              std::pair{"capture", run.capturePath}})
            if (!path.isEmpty())
                return UsageError{QStringLiteral("--%1 is of one run: give it without --repeat")
                                      .arg(QLatin1String(name))};
    // The threshold is kept in milliseconds, which loses the unit. It is taken again from the
    // text: "250us" less its leading digits and dots leaves "us", and "1.5ms" leaves "ms".
    if (run.thresholds.maxP99Ms) {
        // The unit typed, for the messages.
        QString unit = parser.value(QStringLiteral("max-p99"))
                           .remove(QRegularExpression(QStringLiteral("^[0-9.]+")));
        // The micro sign is folded into plain "us", so that the messages know one spelling.
        if (unit == QStringLiteral("\u00b5s"))
            unit = QStringLiteral("us");
        // A bare number leaves nothing after the digits; the unit already in the thresholds then
        // stays.
        if (!unit.isEmpty())
            run.thresholds.maxP99Unit = unit;
    }
    return std::nullopt;
}

} // namespace

namespace {

// The default address of `brindle serve`: this host alone.
constexpr char DefaultServeAddress[] = "127.0.0.1";
// Also named in the help of --listen and in the message about a bad address, which both take it
// from here.
constexpr std::uint16_t DefaultServePort = 9782;

// HOST:PORT of a numeric address ("127.0.0.1:9782", "[::1]:9782"): no name
// is looked up for where to listen.
std::optional<RunOptions::Served> readListenAddress(const QString& text) {
    // The last colon, because an IPv6 address has colons of its own: "[::1]:9782" splits into
    // "[::1]" and "9782".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // Refuses both a text without a colon (-1) and one with nothing before it (0), as ":9782": the
    // address has to be written out.
    if (colon <= 0)
        return std::nullopt;
    QString host = text.left(colon);
    // QHostAddress takes "::1" without brackets, so a matching pair is removed first.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // An empty or non-numeric port clears `ok`. Port 0 passes, as it asks for any free one.
    const uint port = text.mid(colon + 1).toUInt(&ok);
    QHostAddress address;
    if (!ok || port > 65535 || !address.setAddress(host))
        return std::nullopt;
    // The arguments are left empty here; ReadServeCommand fills them in.
    return RunOptions::Served{address, static_cast<std::uint16_t>(port), {}};
}

} // namespace

// Where an option has a short name too, the long one must stand last: ReadServeCommand takes
// names().last() as the name a configuration uses, "listen" and not "l".
QList<QCommandLineOption> ServeCommandOptions() {
    return {QCommandLineOption(QStringLiteral("config"),
                               QStringLiteral("Reads the options and the targets from this TOML "
                                              "FILE; the command line's options come after "
                                              "it's."),
                               QStringLiteral("FILE")),
            QCommandLineOption(
                QStringList{QStringLiteral("l"), QStringLiteral("listen")},
                QStringLiteral("Serves the figures on this numeric ADDRESS:PORT (default %1:%2; "
                               "port 0 takes any free one, told on standard error).")
                    .arg(QLatin1String(DefaultServeAddress))
                    .arg(DefaultServePort),
                QStringLiteral("ADDRESS:PORT"))};
}

// Reads in two passes. The first takes the command line alone and finds --config; with one, the
// second parses the file's words and the command line's together. From the chosen parser on, the
// steps are those of `run`: the test's reader, then the common rules, then what is special to
// serving.
CommandReading ReadServeCommand(const QStringList& arguments) {
    const QString helpCommand = QStringLiteral("brindle serve");
    // Serving is a run of the socket test. The entry is used at once for its options and its
    // reader, so the table has to keep one of this name.
    const HeadlessTestEntry* test = FindHeadlessTest(QStringLiteral("socket"));
    const auto groups = {ServeCommandOptions(), test->options(), OptionList(CommonRunOptions())};
    // Read with a parser of its own each time: the words of the command
    // line, then with a configuration those of the file and the command
    // line's after them, which win.
    const auto read = [&](QCommandLineParser& parser,
                          const QStringList& words) -> std::optional<CommandReading> {
        parser.setApplicationDescription(QStringLiteral(
            "Measures Modbus/TCP targets without end and serves their figures to Prometheus "
            "over HTTP: /metrics, /probe?target=NAME (a short run of one configured target), "
            "/-/healthy and a page at /. A target that is lost is reconnected while the others "
            "go on. SIGHUP reads the configuration again; SIGINT or SIGTERM ends it with its "
            "figures."));
        for (const QList<QCommandLineOption>& group : groups)
            parser.addOptions(group);
        // Nothing returned means that parsing went well and reading goes on; a value is a finished
        // reading that the caller passes on at once.
        return ParseCommandWords(parser, words, QStringLiteral("Usage: brindle serve [options]"),
                                 statusHelp(), helpCommand);
    };
    // It waits for a target that is down, as --reconnect does.
    const QStringList words =
        QStringList{arguments.value(1), QStringLiteral("--reconnect")} + arguments.mid(2);
    // Two parsers, because QCommandLineParser refuses an option name it already has: the groups
    // could not be added to one parser twice.
    QCommandLineParser commandLine;
    if (auto reading = read(commandLine, words))
        return *reading;
    QCommandLineParser withConfig;
    QCommandLineParser* chosen = &commandLine;
    std::vector<RunOptions::TargetLine> configuredTargets;
    if (commandLine.isSet(QStringLiteral("config"))) {
        // For each option a configuration may name, whether it takes a value: true for "listen",
        // false for a plain switch.
        QMap<QString, bool> known;
        for (const QList<QCommandLineOption>& group : groups)
            for (const QCommandLineOption& option : group)
                known.insert(option.names().last(), !option.valueName().isEmpty());
        // Neither may be set from the file as an option: the file is itself the --config, and its
        // targets come apart from the words, in `config->targets`.
        known.remove(QStringLiteral("config"));
        known.remove(QStringLiteral("target"));
        QString error;
        const auto config =
            ReadServeConfig(commandLine.value(QStringLiteral("config")), known, error);
        if (!config)
            return CommandReading::failed(error, helpCommand);
        configuredTargets = config->targets;
        // The first two words are the command and the --reconnect put in above; the file's words
        // go after them and the user's last. QCommandLineParser::value gives the last one set, so
        // a --duration of 10s in the file yields to 5s on the command line.
        if (auto reading = read(withConfig, words.mid(0, 2) + config->words + words.mid(2)))
            return *reading;
        chosen = &withConfig;
    }
    const QCommandLineParser& parser = *chosen;
    // Serving takes no positional argument, so a word without its option is refused here rather
    // than passed over.
    if (!parser.positionalArguments().isEmpty())
        return CommandReading::failed(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().front()),
            helpCommand);
    CliCommand command;
    // Serving has no kind of its own: it is a run whose `serve` is set.
    command.kind = CliCommand::Kind::Run;
    command.run.test = test;
    command.run.configuredTargets = configuredTargets;
    // The test's reader goes first because the common rules check what it has set; they are
    // skipped once it fails.
    OptionCheck check = test->read(parser, command.run);
    if (!check)
        check = readCommonOptions(parser, command.run);
    if (check)
        return {{}, check, helpCommand};
    // The default goes through the same reader as a typed address, so there is one way to fill
    // `serve`.
    const QString listen =
        parser.isSet(QStringLiteral("listen"))
            ? parser.value(QStringLiteral("listen"))
            : QStringLiteral("%1:%2").arg(QLatin1String(DefaultServeAddress)).arg(DefaultServePort);
    command.run.serve = readListenAddress(listen);
    // Keeps the words as they were typed, without the --reconnect put in and without those of the
    // file.
    if (command.run.serve)
        command.run.serve->arguments = arguments;
    else
        return CommandReading::failed(
            QStringLiteral("--listen %1: give a numeric address and a port, as "
                           "127.0.0.1:%2 or [::1]:%2")
                .arg(listen)
                .arg(DefaultServePort),
            helpCommand);
    // It goes on until it is stopped.
    if (!parser.isSet(QStringLiteral("duration")))
        command.run.durationMs = RunOptions::LongestMs;
    return {command, std::nullopt, helpCommand};
}

CommandReading ReadRunCommand(const QStringList& arguments) {
    // The words are the program, "run" and the test; value() gives an empty string where the third
    // is absent, instead of failing.
    const QString testName = arguments.value(2);
    if (testName.isEmpty())
        return CommandReading::failed(
            QStringLiteral("'run' needs a test: %1").arg(HeadlessTestNames()),
            QStringLiteral("brindle run"));
    // Looked at before the table of tests, in which these words would be unknown names.
    if (testName == QLatin1String("--version")) {
        std::fputs(qPrintable(VersionText()), stdout);
        return {CliCommand::done(ExitPassed), std::nullopt, {}};
    }
    if (testName == QLatin1String("--help") || testName == QLatin1String("-h")) {
        // Help that was asked for goes to standard output and ends with status 0, so that it can
        // be piped.
        std::fputs(qPrintable(runHelp() + statusHelp()), stdout);
        return {CliCommand::done(ExitPassed), std::nullopt, {}};
    }
    const HeadlessTestEntry* test = FindHeadlessTest(testName);
    if (!test)
        return CommandReading::failed(
            QStringLiteral("unknown test '%1': %2").arg(testName, HeadlessTestNames()),
            QStringLiteral("brindle run"));

    const QString helpCommand = QStringLiteral("brindle run ") + testName;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Measures %1.").arg(test->summary));
    const QList<QCommandLineOption> testOptions = test->options();
    // A test of one host takes it as its argument as well, as ping does.
    const bool takesHost =
        std::any_of(testOptions.begin(), testOptions.end(), [](const QCommandLineOption& o) {
            // Goes by the option itself, so a test that declares a "host" option gets the
            // positional form with no list of tests to keep here.
            return o.names().contains(QStringLiteral("host"));
        });
    parser.addOptions(testOptions);
    parser.addOptions(OptionList(CommonRunOptions()));
    // This declares the argument for the help text. The parser collects stray words either way,
    // which is why their number is checked after parsing.
    if (takesHost)
        parser.addPositionalArgument(QStringLiteral("HOST[:PORT]"),
                                     QStringLiteral("The module, as --host gives it."),
                                     QStringLiteral("[HOST[:PORT]]"));
    // The words passed on begin with the test's name, in the place where the parser expects the
    // program's.
    if (auto reading = ParseCommandWords(parser, arguments.mid(2),
                                         QStringLiteral("Usage: ") + helpCommand +
                                             (takesHost ? QStringLiteral(" [options] [HOST[:PORT]]")
                                                        : QStringLiteral(" [options]")),
                                         statusHelp(), helpCommand))
        return *reading;
    const QStringList positional = parser.positionalArguments();
    // The word named is the first one too many: "plc1 plc2" reports "plc2" for a test that takes a
    // host and "plc1" for one that does not.
    if (positional.size() > (takesHost ? 1 : 0))
        return CommandReading::failed(
            QStringLiteral("unexpected argument '%1'").arg(positional.value(takesHost ? 1 : 0)),
            helpCommand);

    CliCommand command;
    command.kind = CliCommand::Kind::Run;
    command.run.test = test;
    // Set before the test's reader is called, so that the reader finds it next to the parsed
    // --host. It is empty when no host was given.
    command.run.hostArgument = positional.value(0);
    OptionCheck check = test->read(parser, command.run);
    if (!check)
        check = readCommonOptions(parser, command.run);
    // On an error the command goes back empty, so nothing half read can be run; `helpCommand` goes
    // along to tell where help is found.
    if (check)
        return {{}, check, helpCommand};
    return {command, std::nullopt, helpCommand};
}
