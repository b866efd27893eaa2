// SPDX-License-Identifier: GPL-3.0-or-later
// Runs measured side by side, added up: the shards of one targets file
// against the simulator, and reports whose response times are known, so
// that the total can be held against one histogram that saw them all.
#include "SimProcess.h"
#include "cli/JsonFigures.h"
#include "cli/RunMerge.h"
#include "measure/LatencyHistogram.h"
#include "support/ProgramRun.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <random>

namespace {

ProgramRun brindle(const QStringList& arguments) {
    return RunProgram(QStringLiteral(BRINDLE_APP_PATH), arguments);
}

double number(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toDouble(-1);
}

// A socket run's report of `histogram`, started at `started`, with its
// intervals of one second, each with `perInterval` exchanges.
QJsonObject report(const LatencyHistogram& histogram, const QDateTime& started,
                   const QString& target, int intervals = 3, int perInterval = 100) {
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
    LatencyJson(histogram, PercentileList(), r);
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
    r["timeline_100ms"] = QJsonArray{1, 2, 3};
    return r;
}

} // namespace

class TestMerge : public QObject {
    Q_OBJECT

private slots:
    // The total's response times are those of one histogram that recorded
    // every run's: the quantiles exactly, the mean and deviation within
    // the reports' rounding; the counts add, each target keeps its row.
    void addsUpAsOneRunWould() {
        std::mt19937 random(7);
        std::lognormal_distribution<double> times(std::log(80'000.0), 0.6); // ns
        LatencyHistogram a, b, all;
        for (int i = 0; i < 20000; ++i) {
            const auto ns = static_cast<std::uint64_t>(times(random));
            (i % 3 ? a : b).record(ns);
            all.record(ns);
        }
        const QDateTime started = QDateTime::currentDateTimeUtc();
        QString failure;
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
        QCOMPARE(merged->value(u"latency_histogram_us"), expected.value(u"latency_histogram_us"));
        QCOMPARE(number(*merged, "count"), double(all.count()));
        QCOMPARE(number(*merged, "timeouts"), 4.0);
        QCOMPARE(number(merged->value(u"bad_reply_kinds").toObject(), "crc"), 2.0);
        QCOMPARE(merged->value(u"targets").toArray().size(), 2);
        QCOMPARE(merged->value(u"settings").toObject().value(u"targets").toArray(),
                 (QJsonArray{"10.0.0.1:502", "10.0.0.2:502"}));
    }

    // Intervals and steps add where they fall at the same time: runs that
    // started together add interval by interval, one that started two
    // seconds later is placed two intervals on.
    void intervalsPlacedByTheirStart_data() {
        QTest::addColumn<int>("laterMs");
        QTest::addColumn<QList<double>>("exchanges");
        QTest::addColumn<int>("steps");
        QTest::newRow("together") << 0 << QList<double>{200, 200, 200} << 3;
        QTest::newRow("a moment apart") << 40 << QList<double>{200, 200, 200} << 3;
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
        QJsonArray shorter = b["intervals"].toArray();
        QJsonObject interval = shorter[0].toObject();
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

    void refused() {
        QFETCH(QString, change);
        QFETCH(QString, message);
        LatencyHistogram h;
        h.record(50'000);
        const QDateTime started = QDateTime::currentDateTimeUtc();
        const QJsonObject first = report(h, started, "a:502");
        QJsonObject second = report(h, started, "b:502");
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
            QJsonArray intervals;
            for (int i = 0; i < 2; ++i)
                intervals.append(QJsonObject{{"start_s", 2 * i}, {"end_s", 2 * i + 2}});
            second["intervals"] = intervals;
        } else if (change == "not a run") {
            second = QJsonObject{{"hello", 1}};
        } else if (change == "bad count") {
            second["count"] = -3;
        }
        written = change == "repeat"
                      ? QJsonDocument(QJsonObject{{"runs", QJsonArray{first, first}}})
                      : QJsonDocument(second);
        QTemporaryDir dir;
        const QString a = dir.filePath("a.json");
        const QString b = dir.filePath("b.json");
        QFile fa(a);
        QVERIFY(fa.open(QIODevice::WriteOnly));
        fa.write(QJsonDocument(first).toJson());
        fa.close();
        if (change == "folder") {
            QVERIFY(QDir(dir.path()).mkdir("b.json"));
        } else {
            QFile fb(b);
            QVERIFY(fb.open(QIODevice::WriteOnly));
            fb.write(written.toJson());
        }
        const ProgramRun run = brindle({"merge", a, b, "--json"});
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QVERIFY2(run.err.contains(message), qPrintable(run.describe()));
        QVERIFY(run.out.isEmpty());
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
            names << "127.0.0.1:" + port;
            targets.write(names.last().toUtf8() + "\n");
        }
        targets.close();
        QList<QProcess*> shards;
        for (const char* shard : {"1/2", "2/2"}) {
            auto* process = new QProcess(this);
            process->setProcessEnvironment(NoDisplayEnvironment());
            process->setStandardOutputFile(dir.filePath(QString("shard%1.json").arg(shard[0])));
            process->start(QStringLiteral(BRINDLE_APP_PATH),
                           {"run", "socket", "--targets", targets.fileName(), "--shard", shard,
                            "--duration", "500ms", "--in-flight", "2", "--json"});
            shards << process;
        }
        QList<QJsonObject> parts;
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
        QVERIFY(number(run.json, "count") > 0);
        QStringList covered;
        for (const QJsonValue& row : run.json.value(u"targets").toArray())
            covered << row.toObject().value(u"target").toString();
        QCOMPARE(covered, names);
        QFile file(merged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(run.out.toUtf8());
        file.close();
        const ProgramRun compared = brindle({"compare", dir.filePath("shard1.json"), merged});
        QVERIFY2(compared.exitStatus == 0, qPrintable(compared.describe()));
        QVERIFY(compared.out.contains(u"p99"));
    }
};

QTEST_GUILESS_MAIN(TestMerge)
#include "tst_merge.moc"
