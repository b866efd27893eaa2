// SPDX-License-Identifier: GPL-3.0-or-later
// Runs measured side by side, added up: the shards of one targets file
// against the simulator, and reports whose response times are known, so
// that the total can be held against one histogram that saw them all.
#include "SimProcess.h"
#include "cli/JsonFigures.h"
#include "cli/RunMerge.h"
#include "measure/LatencyHistogram.h"
#include "support/ClosedPort.h"
#include "support/ProgramRun.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <random>
#include <vector>

namespace {

// Runs the built program as a process of its own, so a test sees what a user would: exit status,
// standard output and standard error. BRINDLE_APP_PATH has to be a string literal, since
// QStringLiteral takes nothing else.
ProgramRun brindle(const QStringList& arguments) {
    return RunProgram(QStringLiteral(BRINDLE_APP_PATH), arguments);
}

// A key that is missing or holds no number gives -1, which keeps it from passing for a real figure
// of 0. Where a test adds two parts it shows as well: a key absent from all three reports compares
// -1 with -2 and fails.
double number(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toDouble(-1);
}

// A socket run's report of `histogram`, started at `started`, with its
// intervals of one second, each with `perInterval` exchanges.
QJsonObject report(const LatencyHistogram& histogram, const QDateTime& started,
                   const QString& target, int intervals = 3, int perInterval = 100) {
    // Only the count, the rate and the latency figures follow the histogram; the rest are
    // constants the tests count on. Merging two such reports has to give 2 + 2 = 4 timeouts and 1
    // + 1 = 2 crc replies. No shard and no elapsed_ns are written here, so a test that needs them
    // adds them itself.
    QJsonObject r{
        {"test", "socket"},
        {"version", "0.1"},
        {"settings",
         QJsonObject{{"targets", QJsonArray{target}}, {"in_flight", 2}, {"duration_ms", 3000}}},
        {"completed", true},
        {"end", "finished"},
        {"exit_status", 0},
        {"started", started.toString(Qt::ISODateWithMs)},
        {"rate", double(histogram.count()) / 3},
        {"ticks", 3000},
        {"count", double(histogram.count())},
        {"timeouts", 2},
        {"bad_replies", 1},
        {"bad_reply_kinds", QJsonObject{{"crc", 1}, {"unit", 0}}},
        {"exception_codes", QJsonObject{}},
        {"targets", QJsonArray{QJsonObject{{"target", target}}}}};
    // Adds latency_us and latency_histogram_us to the object already built, by the same function
    // that makes the expected figures in addsUpAsOneRunWould.
    LatencyJson(histogram, PercentileList(), r);
    // The exchanges here are independent of the histogram: three intervals hold 300 even if it
    // recorded one reply. Each has numeric quantiles, so that a null in the merged intervals can
    // only come from the merge.
    QJsonArray list;
    for (int i = 0; i < intervals; ++i)
        list.append(QJsonObject{{"start_s", i},
                                {"end_s", i + 1},
                                {"exchanges", perInterval},
                                {"timeouts", 0},
                                {"bad_replies", 0},
                                {"down_ms", 0},
                                {"rate", perInterval},
                                {"max_us", 100},
                                {"p50_us", 50},
                                {"p99_us", 90},
                                {"p999_us", 99},
                                {"partial", false}});
    r["intervals"] = list;
    // Three steps of 100 ms however many intervals there are; intervalsPlacedByTheirStart counts
    // on this number.
    r["timeline_100ms"] = QJsonArray{1, 2, 3};
    return r;
}

// `r` with `key` of its settings set to `value`.
QJsonObject withSetting(QJsonObject r, const char* key, const QJsonValue& value) {
    // toObject() gives a copy, so the changed settings have to be put back into the report. The
    // report itself is taken by value, and the caller's stays as it was.
    QJsonObject settings = r["settings"].toObject();
    settings[QLatin1String(key)] = value;
    r["settings"] = settings;
    return r;
}

// `r` as shard `index` of `count`.
QJsonObject sharded(const QJsonObject& r, int index, int count) {
    // Indexes start at 1, as in --shard 1/2. Nothing is checked here, so a test can also make a
    // shard that cannot be, such as 3 of 2.
    return withSetting(r, "shard", QJsonObject{{"index", index}, {"count", count}});
}

// `r` with `histogram` and the counts given, the rest as they were.
QJsonObject withHistogram(QJsonObject r, const QJsonArray& histogram, double count,
                          double latencyCount) {
    // The buckets, the run's count and the count in latency_us are set each on its own, so that a
    // test can make one of them disagree with the others.
    r["latency_histogram_us"] = histogram;
    r["count"] = count;
    QJsonObject times = r["latency_us"].toObject();
    times["count"] = latencyCount;
    r["latency_us"] = times;
    return r;
}

// Writes each of `files` as N.json in `dir`; their paths.
QStringList written(const QTemporaryDir& dir, const QList<QJsonObject>& files) {
    // On a file that cannot be opened the list comes back empty, so callers compare its size with
    // the number of files before they index into it.
    QStringList paths;
    for (const QJsonObject& o : files) {
        // The number is the size of the list before this path joins it, so the first file is
        // 0.json and a file's name matches its index in `files`.
        paths << dir.filePath(QStringLiteral("%1.json").arg(paths.size()));
        QFile file(paths.last());
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // The file is closed as it goes out of scope at the end of each turn, so its bytes are on
        // disk before a program is given the path.
        file.write(QJsonDocument(o).toJson());
    }
    return paths;
}

} // namespace

// The first tests call MergeRuns directly with reports built in memory; the later ones write files
// and run the program, which also covers its messages and exit status. A slot ending in _data
// fills the rows for the slot of the same name, which Qt Test then runs once for each row. The
// class has no fields, so each test builds its own input.
class TestMerge : public QObject {
    Q_OBJECT

private slots:
    // The total's response times are those of one histogram that recorded
    // every run's: the quantiles exactly, the mean and deviation within
    // the reports' rounding; the counts add, each target keeps its row.
    void addsUpAsOneRunWould() {
        // The seed is fixed, so a failure repeats. The drawn values may still differ between
        // standard libraries, which does no harm: the total is held against `all`, not against
        // figures written here.
        std::mt19937 random(7);
        // The first parameter is the logarithm of the median, so half of the times are below
        // 80,000 ns, or 80 us, with a long tail above.
        std::lognormal_distribution<double> times(std::log(80'000.0), 0.6); // ns
        LatencyHistogram a, b, all;
        // The split is uneven on purpose of the check: multiples of 3 go to b, which gets 6,667
        // times, and a gets the other 13,333. Each time also goes to `all`, the histogram the
        // total must equal.
        for (int i = 0; i < 20000; ++i) {
            const auto ns = static_cast<std::uint64_t>(times(random));
            (i % 3 ? a : b).record(ns);
            all.record(ns);
        }
        const QDateTime started = QDateTime::currentDateTimeUtc();
        QString failure;
        // Each part is a name and its report. The result tests false when the parts are refused,
        // and `failure` then holds the reason, which is why it is checked before anything is read
        // from it.
        const auto merged = MergeRuns({{"a.json", report(a, started, "10.0.0.1:502")},
                                       {"b.json", report(b, started, "10.0.0.2:502")}},
                                      failure);
        QVERIFY2(merged, qPrintable(failure));
        QJsonObject expected;
        LatencyJson(all, PercentileList(), expected);
        const QJsonObject total = merged->value(u"latency_us").toObject();
        const QJsonObject one = expected.value(u"latency_us").toObject();
        for (const char* key : {"count", "min", "max", "p50", "p90", "p99", "p999"})
            QCOMPARE(number(total, key), number(one, key));
        for (const char* key : {"mean", "stddev"})
            QVERIFY(std::abs(number(total, key) - number(one, key)) <= 0.2);
        // Compares the whole JSON arrays, so each bucket's bound and its number of replies must
        // agree, not just the quantiles drawn from them.
        QCOMPARE(merged->value(u"latency_histogram_us"), expected.value(u"latency_histogram_us"));
        QCOMPARE(number(*merged, "count"), double(all.count()));
        QCOMPARE(number(*merged, "timeouts"), 4.0);
        QCOMPARE(number(merged->value(u"bad_reply_kinds").toObject(), "crc"), 2.0);
        QCOMPARE(merged->value(u"targets").toArray().size(), 2);
        // The targets stand in the order the parts were given.
        QCOMPARE(merged->value(u"settings").toObject().value(u"targets").toArray(),
                 (QJsonArray{"10.0.0.1:502", "10.0.0.2:502"}));
    }

    // The runs went side by side: the merged time is the longest of theirs,
    // to the ns where each gives it, and none where one does not.
    void elapsedIsTheLongestPart() {
        LatencyHistogram a, b;
        a.record(50'000);
        b.record(70'000);
        const QDateTime started = QDateTime::currentDateTimeUtc();
        QJsonObject first = report(a, started, "10.0.0.1:502");
        QJsonObject second = report(b, started, "10.0.0.2:502");
        // The two differ by half a millisecond, so a time kept in whole milliseconds would not
        // pass. The longest is expected, not the sum of 6,001,300,000.
        first["elapsed_ns"] = 3'000'400'000.0;
        second["elapsed_ns"] = 3'000'900'000.0;
        QString failure;
        const auto merged = MergeRuns({{"a.json", first}, {"b.json", second}}, failure);
        QVERIFY2(merged, qPrintable(failure));
        QCOMPARE(number(*merged, "elapsed_ns"), 3'000'900'000.0);
        // With one time unknown the longest is unknown too, so the 3,000,400,000 of the other run
        // must not be given in its place.
        second.remove("elapsed_ns");
        const auto partly = MergeRuns({{"a.json", first}, {"b.json", second}}, failure);
        QVERIFY2(partly, qPrintable(failure));
        // A missing key reads as undefined, for which isNull() is false, so this asks for the key
        // to be there with the value null.
        QVERIFY(partly->value(u"elapsed_ns").isNull());
    }

    // Intervals and steps add where they fall at the same time: runs that
    // started together add interval by interval, one that started two
    // seconds later is placed two intervals on.
    void intervalsPlacedByTheirStart_data() {
        QTest::addColumn<int>("laterMs");
        QTest::addColumn<QList<double>>("exchanges");
        QTest::addColumn<int>("steps");
        QTest::newRow("together") << 0 << QList<double>{200, 200, 200} << 3;
        // 40 ms is less than half a step of 100 ms, so neither the intervals nor the steps may
        // shift.
        QTest::newRow("a moment apart") << 40 << QList<double>{200, 200, 200} << 3;
        // The first run covers seconds 0 to 3 and the second 2 to 5, so only the third interval
        // has both: 100, 100, 200, 100, 100. The second run's steps begin 2000 / 100 = 20 steps on
        // and are 3 long, which makes 23.
        QTest::newRow("two seconds apart") << 2000 << QList<double>{100, 100, 200, 100, 100} << 23;
    }

    void intervalsPlacedByTheirStart() {
        QFETCH(int, laterMs);
        QFETCH(QList<double>, exchanges);
        QFETCH(int, steps);
        LatencyHistogram h;
        h.record(50'000);
        const QDateTime started = QDateTime::currentDateTimeUtc();
        QString failure;
        // The offset reaches the merge only through the `started` text, which report() writes with
        // milliseconds; whole seconds would lose the 40 ms row.
        const auto merged = MergeRuns({{"a.json", report(h, started, "a:502")},
                                       {"b.json", report(h, started.addMSecs(laterMs), "b:502")}},
                                      failure);
        QVERIFY2(merged, qPrintable(failure));
        QList<double> seen;
        for (const QJsonValue& interval : merged->value(u"intervals").toArray()) {
            seen << number(interval.toObject(), "exchanges");
            // Their quantiles cannot be told from the parts'.
            QVERIFY(interval.toObject().value(u"p99_us").isNull());
        }
        // Comparing the lists checks their length and order too, so an interval too many or in the
        // wrong place fails.
        QCOMPARE(seen, exchanges);
        QCOMPARE(merged->value(u"timeline_100ms").toArray().size(), steps);
    }

    // A run of one interval ends it within a tick of its length: such
    // runs' intervals are of one length still.
    void oneIntervalEachATickApart() {
        LatencyHistogram h;
        h.record(50'000);
        const QDateTime started = QDateTime::currentDateTimeUtc();
        QJsonObject a = report(h, started, "a:502", 1);
        QJsonObject b = report(h, started, "b:502", 1);
        // Array, interval and report are copies of one another's contents, so the change goes back
        // up step by step: the interval into the array, then the array into the report.
        QJsonArray shorter = b["intervals"].toArray();
        QJsonObject interval = shorter[0].toObject();
        // One millisecond short of the other run's end of 1. The two must still be merged into a
        // single interval of 100 + 100 = 200 exchanges.
        interval["end_s"] = 0.999;
        shorter[0] = interval;
        b["intervals"] = shorter;
        QString failure;
        const auto merged = MergeRuns({{"a.json", a}, {"b.json", b}}, failure);
        QVERIFY2(merged, qPrintable(failure));
        QCOMPARE(merged->value(u"intervals").toArray().size(), 1);
        QCOMPARE(number(merged->value(u"intervals").toArray()[0].toObject(), "exchanges"), 200.0);
    }

    // Files that do not belong together are refused, the first difference
    // named; so are files that hold no run, or several.
    void refused_data() {
        // The word only selects a branch in refused(), which makes the change, so a new row needs
        // a branch there as well.
        QTest::addColumn<QString>("change"); // what the second file is
        QTest::addColumn<QString>("message");
        QTest::newRow("another test") << "test"
                                      << "its test is \"serial\"";
        QTest::newRow("another version") << "version"
                                         << "its version is \"0.2\"";
        QTest::newRow("another setting") << "in_flight"
                                         << "settings.in_flight is 4";
        QTest::newRow("other intervals") << "intervals"
                                         << "its intervals are 2 s long";
        QTest::newRow("no run") << "not a run"
                                << "is not the JSON of a brindle run";
        QTest::newRow("runs of --repeat") << "repeat"
                                          << "holds 2 runs";
        QTest::newRow("a folder") << "folder"
                                  << "not a regular file";
        QTest::newRow("a bad figure") << "bad count"
                                      << "has count -3";
    }

    // The first file is always a good report and the second differs from it in one respect, so the
    // message can only be about that change.
    void refused() {
        QFETCH(QString, change);
        QFETCH(QString, message);
        LatencyHistogram h;
        h.record(50'000);
        const QDateTime started = QDateTime::currentDateTimeUtc();
        const QJsonObject first = report(h, started, "a:502");
        QJsonObject second = report(h, started, "b:502");
        // This local hides the helper written() for the rest of the method, so both files are
        // written by hand below.
        QJsonDocument written(second);
        if (change == "test")
            second["test"] = "serial";
        else if (change == "version")
            second["version"] = "0.2";
        else if (change == "in_flight") {
            QJsonObject settings = second["settings"].toObject();
            settings["in_flight"] = 4;
            second["settings"] = settings;
        } else if (change == "intervals") {
            // Two intervals, 0 to 2 and 2 to 4, against the first report's intervals of 1 s.
            QJsonArray intervals;
            for (int i = 0; i < 2; ++i)
                intervals.append(QJsonObject{{"start_s", 2 * i}, {"end_s", 2 * i + 2}});
            second["intervals"] = intervals;
        } else if (change == "not a run") {
            second = QJsonObject{{"hello", 1}};
        } else if (change == "bad count") {
            second["count"] = -3;
        }
        // Made after the branches, since the document takes a copy of `second` as it is now. For
        // "repeat" it is one object whose "runs" holds two reports.
        written = change == "repeat"
                      ? QJsonDocument(QJsonObject{{"runs", QJsonArray{first, first}}})
                      : QJsonDocument(second);
        QTemporaryDir dir;
        const QString a = dir.filePath("a.json");
        const QString b = dir.filePath("b.json");
        QFile fa(a);
        QVERIFY(fa.open(QIODevice::WriteOnly));
        fa.write(QJsonDocument(first).toJson());
        // Closed before the program starts, or the bytes still in the buffer would be missing from
        // what it reads. The other file is closed by the end of its block.
        fa.close();
        if (change == "folder") {
            // Makes a folder under the very name the program is given as its second file.
            QVERIFY(QDir(dir.path()).mkdir("b.json"));
        } else {
            QFile fb(b);
            QVERIFY(fb.open(QIODevice::WriteOnly));
            fb.write(written.toJson());
        }
        const ProgramRun run = brindle({"merge", a, b, "--json"});
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(message), qPrintable(run.describe()));
        // A refusal writes nothing to standard output, so a redirected total cannot be mistaken
        // for a good one.
        QVERIFY(run.out.isEmpty());
    }

    // Runs that would count twice are refused, the reason named: the
    // same file, a copy of a run, shards of two splits or one shard
    // twice, a target measured by two runs; and so are histograms that
    // are not a run's, which would make a total whose count is not its
    // histogram's.
    void refusedParts_data() {
        QTest::addColumn<QList<QJsonObject>>("files"); // written as 0.json, 1.json...
        // Kept apart from `files` so that one path can be given twice: 0, 1, 0 names 0.json again,
        // while a copy is a file of its own with equal contents.
        QTest::addColumn<QList<int>>("given");         // the files merge is given, in turn
        QTest::addColumn<QString>("message");
        LatencyHistogram h;
        h.record(50'000);
        h.record(80'000);
        const QDateTime started = QDateTime::currentDateTimeUtc();
        const QJsonObject a = sharded(report(h, started, "a:502"), 1, 2);
        const QJsonObject b = sharded(report(h, started, "b:502"), 2, 2);
        // Its settings name both targets and no shard, so it overlaps each of the two shards; the
        // first clash, a:502, is the one named.
        const QJsonObject whole =
            withSetting(report(h, started, "a:502"), "targets", QJsonArray{"a:502", "b:502"});
        QTest::newRow("a file given twice")
            << QList{a, b} << QList{0, 1, 0} << "0.json is given twice";
        QTest::newRow("a copy of a file")
            << QList{a, b, a} << QList{0, 1, 2} << "2.json is the run of ";
        QTest::newRow("two shards and the whole run")
            << QList{a, b, whole} << QList{0, 1, 2} << "both measured a:502";
        // Started five seconds apart, so the second is not a copy of the first and the refusal has
        // to come from the shared target.
        QTest::newRow("two whole runs of one target")
            << QList{report(h, started, "a:502"), report(h, started.addSecs(5), "a:502")}
            << QList{0, 1} << "both measured a:502";
        QTest::newRow("shards of two splits")
            << QList{sharded(report(h, started, "a:502"), 1, 3), b} << QList{0, 1}
            << "is shard 2/2 and";
        // The later start again rules out a copy, which leaves the repeated shard as the reason.
        QTest::newRow("one shard twice")
            << QList{a, sharded(report(h, started.addSecs(5), "a:502"), 1, 2)} << QList{0, 1}
            << "are both shard 1/2";
        // QJsonObject keeps its keys sorted, so the message shows count before index although
        // sharded() names them the other way round.
        QTest::newRow("a shard that is none")
            << QList{a, sharded(report(h, started, "b:502"), 3, 2)} << QList{0, 1}
            << "has settings.shard {\"count\":2,\"index\":3}: not a run's";
        // The histograms compare refuses.
        const auto histogram = [&](const QJsonArray& buckets, double count, double latencyCount) {
            // The first file stays good, and only the second gets the buckets and counts of the
            // row. An entry is a bound and the number of replies under it, so {50, 1} and {80, 1}
            // hold 2 replies.
            return QList{a, withHistogram(b, buckets, count, latencyCount)};
        };
        QTest::newRow("an unsorted histogram")
            << histogram({QJsonArray{80, 1}, QJsonArray{50, 1}}, 2, 2) << QList{0, 1}
            << "bounds do not rise (50 after 80)";
        // Equal bounds are refused like falling ones: they must rise strictly.
        QTest::newRow("a bound repeated") << histogram({QJsonArray{50, 1}, QJsonArray{50, 1}}, 2, 2)
                                          << QList{0, 1} << "bounds do not rise (50 after 50)";
        QTest::newRow("an entry that is no pair") << histogram({QJsonArray{50, 1}, 80}, 2, 2)
                                                  << QList{0, 1} << "entry 80, which is no pair";
        QTest::newRow("an entry of three") << histogram(QJsonArray{QJsonArray{50, 1, 1}}, 2, 2)
                                           << QList{0, 1} << "entry [50,1,1], which is no pair";
        QTest::newRow("an empty histogram with a count")
            << histogram({}, 115904, 115904) << QList{0, 1}
            << "has count 115904 where its latency_histogram_us holds 0 replies";
        QTest::newRow("a count that is not the histogram's")
            << histogram({QJsonArray{50, 1}, QJsonArray{80, 1}}, 244306, 2) << QList{0, 1}
            << "has count 244306 where its latency_histogram_us holds 2 replies";
        // The run's own count of 2 is right here and only latency_us.count is off, so this row
        // passes only if the two are checked separately.
        QTest::newRow("latency_us.count that is not the histogram's")
            << histogram({QJsonArray{50, 1}, QJsonArray{80, 1}}, 2, 3) << QList{0, 1}
            << "has latency_us.count 3 where its latency_histogram_us holds 2";
    }

    void refusedParts() {
        QFETCH(QList<QJsonObject>, files);
        QFETCH(QList<int>, given);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QStringList paths = written(dir, files);
        // A shorter list means a file was not written, and indexing it below would go out of
        // range.
        QCOMPARE(paths.size(), files.size());
        QStringList arguments{"merge", "--json"};
        for (const int k : given)
            arguments << paths[k];
        const ProgramRun run = brindle(arguments);
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(message), qPrintable(run.describe()));
        QVERIFY(run.out.isEmpty());
    }

    // A total of runs that did not all complete says so, which, and exits
    // as the worst of them did; one stopped by Ctrl-C exited 0, as its run
    // judged it, and the total says that it did not complete.
    void partsThatFailed_data() {
        QTest::addColumn<QJsonObject>("second");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says"); // of the second run, after its name
        LatencyHistogram h;
        h.record(50'000);
        const QDateTime started = QDateTime::currentDateTimeUtc();
        const QJsonObject b = sharded(report(h, started, "b:502"), 2, 2);
        // A run with no replies: no buckets and a latency count of 0, with the run's count then
        // set to null, not 0. The merge has to take this as a valid part, unlike the bad counts in
        // refusedParts.
        QJsonObject never = withHistogram(b, {}, 0, 0);
        never["count"] = QJsonValue::Null;
        never["completed"] = false;
        never["end"] = "not-started";
        never["exit_status"] = 2;
        never["error"] = "connection refused (10061)";
        never["intervals"] = QJsonArray{};
        QTest::newRow("a shard that never started")
            << never << 2 << ": not-started, exit status 2 (connection refused (10061))";
        // `completed` stays true here, so the exit status alone makes this a failed run.
        QJsonObject broke = b;
        broke["exit_status"] = 1;
        QTest::newRow("a shard that broke a threshold")
            << broke << 1 << ": completed, exit status 1";
        // The exit status stays 0 from report(), so the total exits 0 as well and still has to
        // report that a run did not complete.
        QJsonObject stopped = b;
        stopped["completed"] = false;
        stopped["end"] = "interrupted";
        QTest::newRow("a shard stopped by Ctrl-C")
            << stopped << 0 << ": interrupted, exit status 0";
        QTest::newRow("every shard completed") << b << 0 << "";
    }

    void partsThatFailed() {
        QFETCH(QJsonObject, second);
        QFETCH(int, status);
        QFETCH(QString, says);
        LatencyHistogram h;
        h.record(50'000);
        QTemporaryDir dir;
        const QStringList paths = written(
            dir, {sharded(report(h, QDateTime::currentDateTimeUtc(), "a:502"), 1, 2), second});
        QCOMPARE(paths.size(), 2);
        const ProgramRun json = brindle({"merge", paths[0], paths[1], "--json"});
        QVERIFY2(json.exitStatus == status, qPrintable(json.describe()));
        // The default of -1 keeps a missing exit_status from passing as 0.
        QCOMPARE(json.json.value(u"exit_status").toInt(-1), status);
        // The first run always completed, so whether the total did depends on the second alone.
        QCOMPARE(json.json.value(u"completed").toBool(), second.value(u"completed").toBool());
        const ProgramRun text = brindle({"merge", paths[0], paths[1]});
        QVERIFY2(text.exitStatus == status, qPrintable(text.describe()));
        if (says.isEmpty()) {
            QVERIFY2(json.err.isEmpty() && !json.json.contains(u"error"),
                     qPrintable(json.describe()));
            QVERIFY2(text.out.contains(u"runs        all completed"), qPrintable(text.describe()));
            return;
        }
        // On standard error, in the JSON and in the text.
        const QString error =
            QStringLiteral("1 of the 2 runs did not complete or failed: ") + paths[1] + says;
        QVERIFY2(json.err.contains(error), qPrintable(json.describe()));
        QCOMPARE(json.json.value(u"error").toString(), error);
        QVERIFY2(text.out.contains(QStringLiteral("runs        ") + error),
                 qPrintable(text.describe()));
    }

    // Real runs against the simulator, as a fleet's machines would write
    // them: their settings name their shard and targets, which tell runs
    // that overlap; a shard whose target never answered makes the total
    // say so and exit as that shard did.
    void runsOfOneTargetsFile_data() {
        QTest::addColumn<int>("targets"); // the simulator's, and then one closed port
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QStringList>("shards"); // each run's --shard, "" for a whole run
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        QTest::newRow("two shards") << 2 << false << QStringList{"1/2", "2/2"} << 0 << "";
        // One simulator port and the closed one make two targets for two shards, so the closed
        // port is alone in its shard and that run never starts.
        QTest::newRow("a shard that never started")
            << 1 << true << QStringList{"1/2", "2/2"} << 2 << ": not-started, exit status 2 (";
        QTest::newRow("two shards and the whole run")
            << 2 << false << QStringList{"1/2", "2/2", ""} << 2 << "both measured 127.0.0.1:";
        QTest::newRow("shards of two splits")
            << 3 << false << QStringList{"1/3", "2/2"} << 2 << "run1.json is shard 2/2 and ";
        QTest::newRow("one shard twice")
            << 2 << false << QStringList{"1/2", "1/2"} << 2 << "are both shard 1/2";
    }

    void runsOfOneTargetsFile() {
        QFETCH(int, targets);
        QFETCH(bool, closed);
        QFETCH(QStringList, shards);
        QFETCH(int, status);
        QFETCH(QString, says);
        // Port 0 lets the system choose free ports, which tcpPorts() then gives. Three is the most
        // that a row uses, and each row takes the first `targets` of them.
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "3"});
        QVERIFY(sim.started());
        QTemporaryDir dir;
        QFile file(dir.filePath("targets"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (const QString& port : sim.tcpPorts().mid(0, targets))
            file.write("127.0.0.1:" + port.toUtf8() + "\n");
        if (closed)
            file.write("127.0.0.1:" + QByteArray::number(ClosedPort()) + "\n");
        file.close();
        // Side by side, as on machines of their own.
        std::vector<std::unique_ptr<QProcess>> runs;
        QStringList paths;
        for (const QString& shard : shards) {
            paths << dir.filePath(QStringLiteral("run%1.json").arg(paths.size()));
            // A QProcess cannot be copied or moved, hence the pointer. Declared after the
            // simulator and the folder, the processes are destroyed before them, and a failed
            // check that returns early leaves none running.
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(NoDisplayEnvironment());
            process->setStandardOutputFile(paths.last());
            QStringList arguments{"run",        "socket", "--targets", file.fileName(),
                                  "--duration", "300ms",  "--json",    "-q"};
            // An empty entry leaves --shard out, so that run measures each target in the file.
            if (!shard.isEmpty())
                arguments << "--shard" << shard;
            process->start(QStringLiteral(BRINDLE_APP_PATH), arguments);
            runs.push_back(std::move(process));
        }
        for (const auto& process : runs)
            QVERIFY(process->waitForFinished(30000));
        // The runs' own exit statuses are not checked, since one row expects a run to fail; the
        // merge has to report it.
        const ProgramRun merged = brindle(QStringList{"merge", "--json"} + paths);
        QVERIFY2(merged.exitStatus == status, qPrintable(merged.describe()));
        if (says.isEmpty()) {
            QVERIFY2(merged.err.isEmpty(), qPrintable(merged.describe()));
            QCOMPARE(merged.json.value(u"targets").toArray().size(), targets);
            return;
        }
        QVERIFY2(merged.err.contains(says), qPrintable(merged.describe()));
    }

    // Two shards of one targets file, measured side by side against the
    // simulator: the merge is exactly the sum of the two, covers every
    // target once, and compare takes it as it takes a run.
    void shardsOfOneFile() {
        SimProcess sim({"--no-serial", "--tcp", "127.0.0.1:0", "--tcp-count", "4"});
        QVERIFY(sim.started());
        QTemporaryDir dir;
        QFile targets(dir.filePath("targets"));
        QVERIFY(targets.open(QIODevice::WriteOnly));
        QStringList names;
        for (const QString& port : sim.tcpPorts()) {
            // The same text goes into the file and into `names`, which the merged rows are
            // compared with at the end.
            names << "127.0.0.1:" + port;
            targets.write(names.last().toUtf8() + "\n");
        }
        targets.close();
        QList<QProcess*> shards;
        for (const char* shard : {"1/2", "2/2"}) {
            auto* process = new QProcess(this);
            process->setProcessEnvironment(NoDisplayEnvironment());
            // shard[0] is the digit before the slash, so "1/2" writes shard1.json. The output file
            // has to be set before the process starts.
            process->setStandardOutputFile(dir.filePath(QString("shard%1.json").arg(shard[0])));
            process->start(QStringLiteral(BRINDLE_APP_PATH),
                           {"run", "socket", "--targets", targets.fileName(), "--shard", shard,
                            "--duration", "500ms", "--in-flight", "2", "--json"});
            shards << process;
        }
        QList<QJsonObject> parts;
        // Both were started before either is waited for, so they do measure side by side. Here
        // each must exit 0, as nothing in this setup should fail.
        for (QProcess* process : shards) {
            QVERIFY(process->waitForFinished(30000));
            QCOMPARE(process->exitCode(), 0);
        }
        for (const char* name : {"shard1.json", "shard2.json"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            parts << QJsonDocument::fromJson(file.readAll()).object();
        }
        const QString merged = dir.filePath("merged.json");
        const ProgramRun run =
            brindle({"merge", dir.filePath("shard1.json"), dir.filePath("shard2.json"), "--json"});
        QVERIFY2(run.exitStatus == 0, qPrintable(run.describe()));
        for (const char* key : {"count", "timeouts", "bad_replies", "lost_requests"})
            QCOMPARE(number(run.json, key), number(parts[0], key) + number(parts[1], key));
        // Without this, two runs that measured nothing would pass the sums above as 0 = 0 + 0.
        QVERIFY(number(run.json, "count") > 0);
        QStringList covered;
        for (const QJsonValue& row : run.json.value(u"targets").toArray())
            covered << row.toObject().value(u"target").toString();
        // A target left out, listed twice or out of the file's order makes the lists differ.
        QCOMPARE(covered, names);
        QFile file(merged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The merged JSON is saved just as it was printed, so compare reads what a user would have
        // redirected to a file.
        file.write(run.out.toUtf8());
        file.close();
        const ProgramRun compared = brindle({"compare", dir.filePath("shard1.json"), merged});
        QVERIFY2(compared.exitStatus == 0, qPrintable(compared.describe()));
        QVERIFY(compared.out.contains(u"p99"));
    }
};

QTEST_GUILESS_MAIN(TestMerge)
#include "tst_merge.moc"
