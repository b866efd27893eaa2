// SPDX-License-Identifier: GPL-3.0-or-later
// What a command's words come to, read as the program reads them, where
// what they mean depends on more than the words: the serial line's framing
// by protocol and device.
#include "cli/CliCommand.h"
#include "cli/RunOptionTable.h"
#include "cli/TestTable.h"
#include "support/PtyPeer.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cstdint>
#include <map>

// Reads command lines inside the test process, through the same readers for run, serve, compare
// and merge, and looks at the CommandReading they return: either an error with its message or the
// command with its settings filled in. The readers take the words as main would, the program's
// name first. Two further tests hold the man page against the options declared in code, so that
// neither can change without the other. Files and pseudo-terminals that a command line names are
// made afresh in each test, so the tests share no state and may run in any order.
class TestOptions : public QObject {
    Q_OBJECT

private slots:
    // The man page tells the options of every run as they are declared:
    // each of them, none that is not, and the default the program has.
    void manPageKeepsTheCommonOptions() {
        QFile file(QStringLiteral(BRINDLE_MAN_PAGE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString page = QString::fromUtf8(file.readAll());
        const qsizetype from = page.indexOf(u"Options of every test:");
        const qsizetype to = page.indexOf(u"\n.PP", from);
        // indexOf gives -1 for a text it does not find, so a reworded heading or a missing end
        // fails here instead of cutting out the wrong part of the page.
        QVERIFY(from > 0 && to > from);
        // Each item (a .TP paragraph) by the options its first line names.
        QMap<QString, QString> items;
        // The name starts with a letter and may hold digits and hyphens, so --warmup-count is
        // caught whole.
        const QRegularExpression optionName(QStringLiteral("--([a-z][a-z0-9-]*)"));
        // What comes before the first .TP is the heading and no item, so mid(1) drops it.
        for (QString item : page.mid(from, to - from).split(QStringLiteral("\n.TP\n")).mid(1)) {
            // The page's source writes a hyphen as \-, which the pattern would not match; this has
            // to come before the search.
            item.replace(QStringLiteral("\\-"), QStringLiteral("-"));
            // Only the first line declares options; the text below may mention others. A line
            // naming two options files the same item under both.
            for (auto it = optionName.globalMatch(item.section(u'\n', 0, 0)); it.hasNext();)
                items[it.next().captured(1)] = item;
        }
        QStringList declared;
        for (const DeclaredOption& option : CommonRunOptions()) {
            const QString name = QLatin1String(option.name);
            declared << name;
            // Checked before items[name] is read below, since that operator would add an empty
            // item for a name it lacks.
            QVERIFY2(items.contains(name), qPrintable(name + QStringLiteral(" is not told")));
            const QRegularExpressionMatch stated =
                QRegularExpression(QStringLiteral("default ([0-9]+)")).match(items[name]);
            // Works both ways: "default 100" in the page must be the declared 100, and an option
            // whose item states no number must declare no default text.
            QCOMPARE(stated.hasMatch() ? stated.captured(1) : QString(), option.defaultText());
        }
        // The other direction: an option removed from the code but left in the page is found here.
        for (const QString& name : items.keys())
            QVERIFY2(declared.contains(name),
                     qPrintable(name + QStringLiteral(" is told and not declared")));
    }

    // Each test's own options are told in the man page's part on `run`,
    // each scan's in the part on `scan`, and so on for every command.
    void manPageTellsEachTestsOptions_data() {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("option");
        // The rows come from the declarations themselves, so an option added to a test gets its
        // check without a change here. The last of an option's names is the one looked up, as
        // names() may list a short one first.
        for (const HeadlessTestEntry& test : HeadlessTests())
            for (const QCommandLineOption& option : test.options())
                QTest::addRow("run %s --%s", test.name, qPrintable(option.names().last()))
                    << "RUN" << option.names().last();
        for (const char* kind : {"serial", "socket"})
            for (const QCommandLineOption& option : ScanCommandOptions(QLatin1String(kind)))
                QTest::addRow("scan %s --%s", kind, qPrintable(option.names().last()))
                    << "SCAN" << option.names().last();
        // The pairs form one braced list, so the four functions must return the same type. Each
        // command is matched with the heading of its section in the page.
        for (const auto& [section, options] :
             {std::pair{"DOCTOR", DoctorCommandOptions()},
              std::pair{"COMPARE", CompareCommandOptions()},
              std::pair{"MERGE", MergeCommandOptions()}, std::pair{"SERVE", ServeCommandOptions()}})
            for (const QCommandLineOption& option : options)
                QTest::addRow("%s --%s", section, qPrintable(option.names().last()))
                    << section << option.names().last();
    }

    void manPageTellsEachTestsOptions() {
        QFETCH(QString, section);
        QFETCH(QString, option);
        QFile file(QStringLiteral(BRINDLE_MAN_PAGE));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QString page = QString::fromUtf8(file.readAll());
        // Keeps the newline before .SH, so that only a heading at the start of a line is found.
        page = page.mid(page.indexOf(QStringLiteral("\n.SH ") + section));
        // Searching from 1 steps over the section's own heading. For the last section nothing is
        // found, and left(-1) keeps the whole rest.
        page = page.left(page.indexOf(u"\n.SH ", 1));
        page.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        // The name must end where the match ends. A page that tells only --warmup-count does not
        // satisfy --warmup: the word boundary holds before the hyphen, but the lookahead refuses
        // it.
        QVERIFY2(
            QRegularExpression(QStringLiteral("--%1\\b(?!-)").arg(option)).match(page).hasMatch(),
            qPrintable(QStringLiteral("--%1 is not told").arg(option)));
    }

    // Modbus/RTU's framing is 8E1 unless a parity is asked; ASCII's 8N1;
    // a pseudo-terminal, which keeps no parity, stays 8N1.
    void serialFraming_data() {
        QTest::addColumn<QString>("device"); // "pty": a pseudo-terminal; "link": a link to one
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("framing");
        QTest::newRow("rtu") << "/dev/null" << QStringList{"--protocol", "rtu"} << "8E1";
        // Asking for no parity differs from not asking: the first gives 8N1, the second RTU's
        // default of 8E1, as in the row above.
        QTest::newRow("rtu, no parity asked")
            << "/dev/null" << QStringList{"--protocol", "rtu", "--parity", "none"} << "8N1";
        QTest::newRow("rtu, odd parity")
            << "/dev/null" << QStringList{"--protocol", "rtu", "--parity", "odd"} << "8O1";
        QTest::newRow("ascii") << "/dev/null" << QStringList{} << "8N1";
        QTest::newRow("rtu on a pseudo-terminal")
            << "pty" << QStringList{"--protocol", "rtu"} << "8N1";
        QTest::newRow("rtu on a link to a pseudo-terminal")
            << "link" << QStringList{"--protocol", "rtu"} << "8N1";
    }

    void serialFraming() {
        QFETCH(QString, device);
        QFETCH(QStringList, options);
        QFETCH(QString, framing);
        // Opened for every row, and kept to the end of the test so that the device's name stays
        // valid while the command is read.
        PtyPeer peer;
        QVERIFY(peer.ok());
        QTemporaryDir dir;
        if (device == QLatin1String("pty"))
            device = peer.device();
        else if (device == QLatin1String("link")) {
            // The link's name says nothing of a pseudo-terminal, so the framing can come out right
            // only if the link is followed to what it points to.
            device = dir.filePath(QStringLiteral("ttyV0"));
            QVERIFY(QFile::link(peer.device(), device));
        }
        const CommandReading reading =
            ReadRunCommand(QStringList{"brindle", "run", "serial", "--device", device} + options);
        QVERIFY2(!reading.error, qPrintable(reading.error ? reading.error->message : QString()));
        QCOMPARE(reading.command.run.serial.framing.text(), framing);
    }

    // --shard I/N: the shares of a targets file, by position, cover every
    // target once, in its order, and are as large as each other or one
    // smaller; more shards than targets are refused.
    void shardsCoverEveryTargetOnce_data() {
        QTest::addColumn<int>("targets");
        QTest::addColumn<int>("shards");
        QTest::newRow("one shard") << 5 << 1;
        QTest::newRow("even split") << 6 << 2;
        QTest::newRow("uneven split") << 7 << 3;
        QTest::newRow("a target each") << 4 << 4;
        // Each of the three shards must be refused here, the first two as well, though there is a
        // target for each of them.
        QTest::newRow("more shards than targets") << 2 << 3;
    }

    void shardsCoverEveryTargetOnce() {
        QFETCH(int, targets);
        QFETCH(int, shards);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("targets")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QStringList all;
        for (int t = 0; t < targets; ++t) {
            all << QStringLiteral("127.0.0.1:%1").arg(20000 + t);
            // Every second target, from the second on, has units of its own, so that a share that
            // loses or mixes them up shows below.
            file.write(all.last().toUtf8() + (t % 2 ? " 1,2\n" : "\n"));
        }
        // Writes out what is still buffered before the reader opens the file by its name.
        file.close();
        QStringList seen;
        // The largest and smallest possible starts, so that the first share read sets both.
        std::size_t smallest = SIZE_MAX;
        std::size_t largest = 0;
        for (int shard = 1; shard <= shards; ++shard) {
            const CommandReading reading =
                ReadRunCommand({"brindle", "run", "socket", "--targets", file.fileName(), "--shard",
                                QStringLiteral("%1/%2").arg(shard).arg(shards)});
            if (shards > targets) {
                QVERIFY(reading.error);
                QVERIFY(reading.error->message.contains(u"give at most"));
                // Goes on to the next shard, so that the refusal is checked for each of them.
                continue;
            }
            QVERIFY2(!reading.error,
                     qPrintable(reading.error ? reading.error->message : QString()));
            const std::vector<TcpTarget>& share = reading.command.run.targets;
            smallest = std::min(smallest, share.size());
            largest = std::max(largest, share.size());
            for (const TcpTarget& target : share) {
                seen << target.name();
                // A target's own units go with it.
                QCOMPARE(target.units.empty(), all.indexOf(target.name()) % 2 == 0);
            }
        }
        // No share was read, so seen is empty and could not equal the full list.
        if (shards > targets)
            return;
        // The shares are joined in shard order, so equality rules out a target missing, doubled or
        // moved. It also means that each share is an unbroken stretch of the file: dealing targets
        // out in turn would fail.
        QCOMPARE(seen, all);
        // 7 targets in 3 shards must give sizes of 3, 2 and 2 in some order. The subtraction is
        // unsigned, but cannot wrap once a share has been read.
        QVERIFY(largest - smallest <= 1);
    }

    // A server is measured once, however it is given: on the command line,
    // in a targets file, in a configuration, or in another form of its
    // address. FILE in the words is the path of a file holding `file`.
    void repeatedTargetsAreRefused_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("refusal"); // empty: taken
        const QStringList run{"brindle", "run", "socket"};
        QTest::newRow("--target twice")
            << run + QStringList{"--target", "127.0.0.1:1502", "--target", "127.0.0.1:1502"}
            << QString() << "the target 127.0.0.1:1502 is given twice";
        // A host given without a port has 502, which makes it the same target as the one written
        // out in full.
        QTest::newRow("--host and --target")
            << run + QStringList{"--host", "127.0.0.1", "--target", "127.0.0.1:502"} << QString()
            << "the target 127.0.0.1:502 is given twice";
        // Where the two are written differently, the message names both as they were given.
        QTest::newRow("an address with leading zeros")
            << run + QStringList{"--target", "127.000.0.1:1502", "--target", "127.0.0.1:1502"}
            << QString() << "127.000.0.1:1502 and 127.0.0.1:1502 are one target";
        QTest::newRow("a short address and a mapped one")
            << run + QStringList{"--target", "127.1:1502", "--target", "[::ffff:127.0.0.1]:1502"}
            << QString() << "127.1:1502 and [::ffff:127.0.0.1]:1502 are one target";
        // Host names do not depend on case, and a final dot only marks the name as complete.
        QTest::newRow("a name in capitals, with its final dot")
            << run + QStringList{"--target", "localhost", "--target", "LOCALHOST."} << QString()
            << "localhost:502 and LOCALHOST.:502 are one target";
        // Other units do not make it another target: the address and port alone decide.
        QTest::newRow("a line of a targets file again, with other units")
            << run + QStringList{"--targets", "FILE"}
            << "127.0.0.1:1502 1\n127.0.0.2:1502\n127.0.0.1:1502 2\n"
            << "the target 127.0.0.1:1502 is given twice";
        QTest::newRow("a targets file and --target")
            << run + QStringList{"--targets", "FILE", "--target", "127.0.0.1:1503"}
            << "127.0.0.1:1503\n"
            << "the target 127.0.0.1:1503 is given twice";
        QTest::newRow("a configuration and the command line")
            << QStringList{"brindle", "serve", "--config", "FILE", "--target", "127.0.0.1:1502"}
            << "[[target]]\naddress = \"127.0.0.1:1502\"\n"
            << "the target 127.0.0.1:1502 is given twice";
        QTest::newRow("other ports and hosts are other targets")
            << run + QStringList{"--target", "127.0.0.1:1502", "--target", "127.0.0.1:1503",
                                 "--target", "127.0.0.2:1502", "--target", "localhost:1502"}
            << QString() << QString();
    }

    void repeatedTargetsAreRefused() {
        QFETCH(QStringList, words);
        QFETCH(QString, file);
        QFETCH(QString, refusal);
        QTemporaryDir dir;
        // Written for every row; where no word is FILE, it is empty and goes unused.
        QFile written(dir.filePath(QStringLiteral("given")));
        QVERIFY(written.open(QIODevice::WriteOnly));
        QVERIFY(written.write(file.toUtf8()) == file.toUtf8().size());
        written.close();
        // The anchors limit this to a word that is exactly FILE, so that no address or option is
        // changed.
        words.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), written.fileName());
        // The second word tells which command it is, and so which reader must take the words.
        const CommandReading reading =
            words[1] == u"serve" ? ReadServeCommand(words) : ReadRunCommand(words);
        if (refusal.isEmpty()) {
            QVERIFY2(!reading.error, qPrintable(reading.error->message));
            return;
        }
        QVERIFY2(reading.error, "taken");
        QVERIFY2(reading.error->message.contains(refusal), qPrintable(reading.error->message));
    }

    // A time is read with its unit; 0 alone where it means none: no
    // time-out, no delay around RS-485's transmitter.
    void timesWithTheirUnits_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("setting");
        // The type must be that of the values streamed in, hence the LL on each number below; Qt
        // Test checks a column's type as the tests run.
        QTest::addColumn<qint64>("value");
        const QStringList socket{"brindle", "run", "socket", "127.0.0.1"};
        const QStringList rs485{"brindle", "run", "serial", "--device", "/dev/null", "--rs485"};
        // Settings are kept in whole milliseconds, so 1.5 s is read as 1500.
        QTest::newRow("-d 1.5s") << socket + QStringList{"-d", "1.5s"} << "duration" << 1500LL;
        QTest::newRow("-d 2m") << socket + QStringList{"-d", "2m"} << "duration" << 120000LL;
        QTest::newRow("-i 250ms") << socket + QStringList{"-i", "250ms"} << "interval" << 250LL;
        // A finer unit is converted to milliseconds as well: 5000 us are 5.
        QTest::newRow("-t 5000us") << socket + QStringList{"-t", "5000us"} << "timeout" << 5LL;
        QTest::newRow("-t 0, no time-out") << socket + QStringList{"-t", "0"} << "timeout" << 0LL;
        QTest::newRow("--rts-delay-before 0, no delay")
            << rs485 + QStringList{"--rts-delay-before", "0"} << "rts-delay-before" << 0LL;
        QTest::newRow("--rts-delay-after 3ms")
            << rs485 + QStringList{"--rts-delay-after", "3ms"} << "rts-delay-after" << 3LL;
        QTest::newRow("--warmup 2s")
            << socket + QStringList{"--warmup", "2s"} << "warmup" << 2000LL;
        // A number of exchanges, not a time, so it has no unit.
        QTest::newRow("--warmup-count 7")
            << socket + QStringList{"--warmup-count", "7"} << "warmup-count" << 7LL;
    }

    void timesWithTheirUnits() {
        QFETCH(QStringList, args);
        QFETCH(QString, setting);
        QFETCH(qint64, value);
        const CommandReading reading = ReadRunCommand(args);
        QVERIFY2(!reading.error, qPrintable(reading.error ? reading.error->message : QString()));
        const RunOptions& run = reading.command.run;
        // Takes the field to read as a pointer to member. Without an RS-485 request it gives -1,
        // so that a request that was never made cannot pass for a delay of 0.
        const auto delay = [&run](std::uint32_t Rs485Request::*of) {
            return run.serial.rs485 ? qint64((*run.serial.rs485).*of) : qint64(-1);
        };
        const std::map<QString, qint64> read{
            {"duration", run.durationMs},
            {"interval", run.intervalMs},
            {"timeout", run.timeoutMs},
            {"rts-delay-before", delay(&Rs485Request::delayBeforeMs)},
            {"rts-delay-after", delay(&Rs485Request::delayAfterMs)},
            {"warmup", run.warmupMs},
            {"warmup-count", qint64(run.warmupExchanges)}};
        // at() throws on a name the map lacks, so a misspelt setting in a row cannot be taken for
        // a value of 0.
        QCOMPARE(read.at(setting), value);
    }

    // A command's options may come before its files, between them or
    // after them, as the help's usage shows them: after the new side's
    // files of a comparison too.
    void optionsAnywhereAmongTheFiles_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("read"); // compare: "BASE | NEW; drop PCT"; merge: "RUNS; json"
        // With no -- among the words, the first file is the base and the second the new one.
        QTest::newRow("compare, options last")
            << QStringList{"compare", "a", "b", "--max-rate-drop", "5"} << "a | b; drop 5";
        QTest::newRow("compare, options first")
            << QStringList{"compare", "--max-rate-drop", "5", "a", "b"} << "a | b; drop 5";
        QTest::newRow("compare, options between")
            << QStringList{"compare", "a", "--max-rate-drop", "5", "b"} << "a | b; drop 5";
        // Here -- parts the base's files from the new side's and does not end the options:
        // --max-rate-drop after it must still be read as one.
        QTest::newRow("compare sides, options last")
            << QStringList{"compare", "a", "c", "--", "b", "d", "--max-rate-drop", "5"}
            << "a c | b d; drop 5";
        // The option and its value are one word here, so the d after it must be taken as a file.
        QTest::newRow("compare sides, options among the new")
            << QStringList{"compare", "a", "--", "b", "--max-rate-drop=5", "d"}
            << "a | b d; drop 5";
        QTest::newRow("compare sides, options before --")
            << QStringList{"compare", "a", "c", "--max-rate-drop", "5", "--", "b"}
            << "a c | b; drop 5";
        QTest::newRow("merge, options last")
            << QStringList{"merge", "a", "b", "--json"} << "a b; json";
        QTest::newRow("merge, options between")
            << QStringList{"merge", "a", "--json", "b", "c"} << "a b c; json";
    }

    void optionsAnywhereAmongTheFiles() {
        QFETCH(QStringList, args);
        QFETCH(QString, read);
        args.prepend(QStringLiteral("brindle"));
        const bool compare = args[1] == QLatin1String("compare");
        const CommandReading reading = compare ? ReadCompareCommand(args) : ReadMergeCommand(args);
        QVERIFY2(!reading.error, qPrintable(reading.error ? reading.error->message : QString()));
        const CliCommand& command = reading.command;
        // Puts the whole reading into one line of text, so that a single comparison covers files,
        // their order, their side and the option. A limit that was not read shows as -1 and a
        // missing --json as "no json", which no row expects.
        const QString got =
            compare ? QStringLiteral("%1 | %2; drop %3")
                          .arg(command.compare.basePaths.join(u' '),
                               command.compare.newPaths.join(u' '))
                          .arg(command.compare.maxRateDropPercent.value_or(-1))
                    : QStringLiteral("%1; %2").arg(command.merge.paths.join(u' '),
                                                   command.merge.json ? "json" : "no json");
        QCOMPARE(got, read);
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "tst_options.moc"
