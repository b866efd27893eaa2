// SPDX-License-Identifier: GPL-3.0-or-later
// Two runs compared from their JSON: a change is called beyond noise only
// when it is larger than the runs' own ups and downs, and the command
// refuses runs it cannot compare.
#include "cli/RunComparison.h"
#include "measure/LatencyHistogram.h"
#include "support/ProgramRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <random>
#include <sys/stat.h>

namespace {

// A run of `seconds` whose 100 ms steps scatter around `rate` by `rateSpread`
// (a fraction), and whose response times scatter around `latencyUs` by
// `latencySpread`: what brindle run --json writes of it.
struct RunShape {
    // In exchanges per second, so a 100 ms step has a mean of a tenth of it: 20000 gives steps
    // around 2000. A default-constructed shape is the base run of most tests, and a changed
    // default shifts what their rows mean.
    double rate = 20000;
    double rateSpread = 0.03;
    double latencyUs = 50;
    double latencySpread = 0.05;
    // Equal shapes give equal reports, draw for draw. Two runs meant to differ by chance alone
    // need different seeds, or one would be a copy of the other.
    unsigned seed = 1;
    QString test = QStringLiteral("socket");
    QString version = QStringLiteral("0.1");
};

// Takes its vector by value because it sorts it, which leaves the caller's order alone. The index
// is the fraction of the size, held to the last element: of 2000 values, 0.5 picks index 1000. The
// vector must not be empty, as size() - 1 would wrap around.
double quantile(std::vector<double> v, double fraction) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(fraction * double(v.size())))];
}

// One generator feeds the steps first and then the response times, and the number of draws depends
// on `seconds` alone. Two shapes with the same seed and length therefore get the same deviates,
// merely scaled by their own rate, latency and spreads. The response times do not follow the rate:
// a shape that lowers `rate` alone keeps its latencies.
QJsonObject report(const RunShape& shape, int seconds = 10) {
    std::mt19937 random(shape.seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    QJsonArray steps;
    double count = 0;
    for (int i = 0; i < seconds * 10 + 1; ++i) { // the last one partial
        // The clamp keeps a wide spread from producing a negative step, which the command refuses.
        // The step and the sum below truncate the same way, so the rate agrees with the timeline.
        const double n = std::max(0.0, shape.rate / 10 * (1 + shape.rateSpread * unit(random)));
        steps.append(qint64(n));
        count += qint64(n);
    }
    LatencyHistogram histogram;
    QJsonArray intervals;
    std::vector<double> all;
    for (int s = 0; s < seconds; ++s) {
        std::vector<double> times;
        for (int i = 0; i < 2000; ++i) {
            // The exponential of a normal deviate is positive whatever the draw, and its median
            // stays at latencyUs. With 50 us and a spread of 0.05, p99 lies near 50 * exp(2.33 *
            // 0.05), about 56 us.
            const double us = shape.latencyUs * std::exp(shape.latencySpread * unit(random));
            times.push_back(us);
            // The histogram is fed whole nanoseconds: 50 us is recorded as 50000. The bucket
            // bounds are divided by 1000 again when they are written out.
            histogram.record(static_cast<std::uint64_t>(us * 1000));
        }
        // The whole run's quantiles are taken from all its times together, not averaged from the
        // intervals' quantiles.
        all.insert(all.end(), times.begin(), times.end());
        intervals.append(QJsonObject{{"start_s", s},
                                     {"end_s", s + 1},
                                     {"exchanges", 2000},
                                     {"p50_us", quantile(times, 0.5)},
                                     {"p90_us", quantile(times, 0.9)},
                                     {"p99_us", quantile(times, 0.99)},
                                     {"p999_us", quantile(times, 0.999)},
                                     {"partial", false}});
    }
    QJsonArray buckets;
    // Empty buckets are left out, and walking them by index keeps the written bounds rising, as
    // the reader requires.
    for (int b = 0; b < LatencyHistogram::BucketCount; ++b)
        if (histogram.bucketCount(b))
            buckets.append(QJsonArray{double(LatencyHistogram::bucketHigh(b)) / 1000.0,
                                      qint64(histogram.bucketCount(b))});
    // `rate` divides by a tenth of a second more than `seconds` because the timeline has one step
    // more: at 10 s, 101 steps of about 2000 over 10.1 s make about 20000 a second. `count` is the
    // histogram's total, 2000 for each second, and not the sum of the steps, since the reader
    // refuses a count that differs from its histogram.
    return QJsonObject{
        {"test", shape.test},
        {"version", shape.version},
        {"settings", QJsonObject{{"host", "127.0.0.1"}}},
        {"completed", true},
        {"end", "finished"},
        {"rate", count / (seconds + 0.1)},
        {"count", double(histogram.count())},
        {"timeouts", 0},
        {"bad_replies", 0},
        {"latency_us", QJsonObject{{"p50", quantile(all, 0.5)},
                                   {"p90", quantile(all, 0.9)},
                                   {"p99", quantile(all, 0.99)},
                                   {"p999", quantile(all, 0.999)}}},
        {"latency_histogram_us", buckets},
        {"timeline_100ms", steps},
        {"intervals", intervals},
    };
}

} // namespace

// The macro specializes a Qt template, which cannot be done inside the unnamed namespace; hence
// the namespace is closed before it and opened again after. It lets a RunShape be a column of test
// data.
Q_DECLARE_METATYPE(RunShape)

namespace {

// Passes the report through JSON text and the real reader, so that the comparison sees what it
// would see of a file. A report the reader refuses is a mistake in the test itself: qFatal ends
// the program there, and the dereference below has a value.
ComparedRun compared(const QJsonObject& json) {
    QString failure;
    const auto run = ReadComparedRun(QJsonDocument(json).toJson(), PercentileList(), failure);
    if (!run)
        qFatal("%s", qPrintable(failure));
    return *run;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name with _data first to
// fill its rows; a row's values must follow the order of its addColumn calls. The first tests call
// the comparison functions directly, the later ones run the program on files and check its exit
// status: 0 for a comparison made, 1 for a broken limit, 2 for input refused, 64 for wrong usage.
class TestCompare : public QObject {
    Q_OBJECT

private slots:
    void beyondNoise_data() {
        QTest::addColumn<RunShape>("changed");
        QTest::addColumn<bool>("rateBeyond");
        QTest::addColumn<bool>("latencyBeyond");
        // Like the base run except for its seed, so that "equal" compares two different samples of
        // one distribution. The rows below start from it and inherit that seed.
        RunShape same;
        same.seed = 2;
        QTest::newRow("equal") << same << false << false;
        RunShape slower = same;
        // 20% below the base's 20000, with response times longer in proportion: 50 * 20000 / 16000
        // = 62.5 us.
        slower.rate = 16000;
        slower.latencyUs = 62.5;
        QTest::newRow("slower") << slower << true << true;
        RunShape faster = same;
        faster.rate = 24000;
        faster.latencyUs = 40;
        QTest::newRow("faster") << faster << true << true;
        // The same median rate, its steps scattered far more: it did not move.
        RunShape noisier = same;
        noisier.rateSpread = 0.12;
        QTest::newRow("noisier") << noisier << false << false;
        // A shift of 2% inside steps that scatter by 6%: noise.
        RunShape slightly = same;
        // The mean step falls from 2000 to 1960, a shift of 40, while single steps deviate by
        // about 0.06 * 1960, or 118.
        slightly.rate = 19600;
        slightly.rateSpread = 0.06;
        QTest::newRow("within the scatter") << slightly << false << false;
    }

    void beyondNoise() {
        QFETCH(RunShape, changed);
        QFETCH(bool, rateBeyond);
        QFETCH(bool, latencyBeyond);
        const auto figures = CompareRuns(compared(report(RunShape{})), compared(report(changed)));
        // beyondNoise is an optional, and the figures are indexed by the enum's value. The
        // dereference relies on the rate and the quantiles having a verdict, which ten intervals a
        // run provide.
        QCOMPARE(*figures[int(Figure::Rate)].beyondNoise, rateBeyond);
        QCOMPARE(*figures[int(Figure::P50)].beyondNoise, latencyBeyond);
        QCOMPARE(*figures[int(Figure::P99)].beyondNoise, latencyBeyond);
        // Without a dereference this asks whether there is a verdict at all: timeouts get none,
        // which is not the same as a verdict of false.
        QVERIFY(!figures[int(Figure::Timeouts)].beyondNoise);
    }

    // Runs too short for four intervals fall back on their histograms.
    void shortRuns() {
        // Two seconds give two intervals, below the four needed. Base and slower share the default
        // seed, so every response time of the slower run is its counterpart in the base times
        // 60/50.
        QJsonObject base = report(RunShape{}, 2);
        RunShape slower;
        slower.latencyUs = 60;
        QJsonObject now = report(slower, 2);
        auto figures = CompareRuns(compared(base), compared(now));
        QVERIFY(*figures[int(Figure::P50)].beyondNoise);
        RunShape same;
        // Another seed, since the same one would compare the base with its own copy and prove
        // nothing about noise.
        same.seed = 3;
        figures = CompareRuns(compared(base), compared(report(same, 2)));
        // Here the verdict must exist and be false, unlike the check for an absent one made of
        // timeouts.
        QVERIFY(!*figures[int(Figure::P50)].beyondNoise);
    }

    // Sets of runs a side, judged against the spread between runs: how
    // often 100 pairs of sets are called changed, each run's rate and
    // quantiles scattered by `spread` around its set's, and each set as a
    // whole moved by `drift` times that (a machine whose state moves from
    // one set to the next).
    void setsOfRuns_data() {
        QTest::addColumn<int>("runs"); // a side
        QTest::addColumn<double>("spread");
        QTest::addColumn<double>("drift");
        QTest::addColumn<double>("slower"); // the new set's rate, a fraction of the base's less
        QTest::addColumn<int>("leastCalled");
        QTest::addColumn<int>("mostCalled");
        // Both sets come from the same rate, so any call is a false alarm; up to 5 in 100 are
        // accepted.
        QTest::newRow("A/A, 10 a side") << 10 << 0.03 << 0.0 << 0.0 << 0 << 5;
        // With a drift of 1.0 a whole set moves by as much as its single runs scatter, here a
        // standard deviation of 3%, and the false alarms must still stay within 5.
        QTest::newRow("A/A, 10 a side, sets that drift") << 10 << 0.03 << 1.0 << 0.0 << 0 << 5;
        QTest::newRow("30% slower, 10 a side") << 10 << 0.03 << 1.0 << 0.3 << 95 << 100;
        QTest::newRow("10% slower, 10 a side, steady") << 10 << 0.01 << 0.0 << 0.1 << 95 << 100;
        // Below four runs a side there is no verdict, however large the change. That counts as not
        // called, so both bounds are 0.
        QTest::newRow("30% slower, 3 a side: too few") << 3 << 0.03 << 0.0 << 0.3 << 0 << 0;
    }

    void setsOfRuns() {
        QFETCH(int, runs);
        QFETCH(double, spread);
        QFETCH(double, drift);
        QFETCH(double, slower);
        QFETCH(int, leastCalled);
        QFETCH(int, mostCalled);
        // A fixed seed gives the same 100 pairs whenever the same build runs, so the bounds do not
        // fail now and then by chance. Changing the seed or the number of draws means checking the
        // bounds anew.
        std::mt19937 random(7);
        std::normal_distribution<double> unit(0.0, 1.0);
        // Draws the set's own shift once and then a scatter for each run. With a spread of 0.03
        // and a drift of 1, deviates of +1 for the set and -1 for a run give 1.03 * 0.97 = 0.9991
        // of the rate. The generator is captured by reference, so the next set continues its
        // sequence instead of repeating it.
        const auto set = [&](double rate) {
            const double moved = 1 + drift * spread * unit(random);
            std::vector<ComparedRun> v(static_cast<std::size_t>(runs));
            for (ComparedRun& run : v) {
                const double factor = moved * (1 + spread * unit(random));
                // Must be set before the quantiles, which are computed from it: at 16000 a second
                // the 50 us of p50 become 62.5 us.
                run.rate = rate * factor;
                // Closed-loop: the response times are the rate's inverse.
                // p50, p90, p99 and p99.9.
                for (const double us : {50, 70, 80, 120})
                    run.quantilesUs.push_back(us * 20000 / run.rate);
            }
            return v;
        };
        int called = 0;
        int latencyCalled = 0;
        for (int pair = 0; pair < 100; ++pair) {
            const SetComparison c = CompareRunSets(set(20000), set(20000 * (1 - slower)));
            QCOMPARE(c.baseRuns, std::size_t(runs));
            const auto& rate = c.figures[int(Figure::Rate)];
            // Four runs a side is the threshold for a verdict, and the smallest change the sets
            // could detect is given under the same condition.
            QCOMPARE(rate.beyondNoise.has_value(), runs >= 4);
            QCOMPARE(c.detectableRatePercent.has_value(), runs >= 4);
            // A missing verdict adds 0, the same as a verdict of no change, which lets the row
            // with too few runs share this count.
            called += rate.beyondNoise.value_or(false);
            latencyCalled += c.figures[int(Figure::P99)].beyondNoise.value_or(false);
            QVERIFY(!c.figures[int(Figure::Timeouts)].beyondNoise);
        }
        QVERIFY2(called >= leastCalled && called <= mostCalled,
                 qPrintable(QStringLiteral("called changed %1 times of 100").arg(called)));
        // The quantiles move with the rate here, and are judged alike.
        QVERIFY2(std::abs(latencyCalled - called) <= 10,
                 qPrintable(QStringLiteral("%1 and %2").arg(latencyCalled).arg(called)));
    }

    void rankTest() {
        // A p-value of 1 means no sign of a difference. Identical sets give it, and so must an
        // empty set, which has nothing to rank.
        QCOMPARE(MannWhitneyP({1, 2, 3}, {1, 2, 3}), 1.0);
        QCOMPARE(MannWhitneyP({}, {1, 2}), 1.0);
        // With all values tied the rank sum has no variance, so a score divided by its deviation
        // would be undefined; the result must still be 1.
        QCOMPARE(MannWhitneyP({5, 5, 5}, {5, 5, 5}), 1.0); // all tied
        std::vector<double> low, high;
        for (int i = 0; i < 20; ++i) {
            low.push_back(i);
            high.push_back(i + 100);
        }
        // The sets do not overlap at all: 0 to 19 against 100 to 119. Even the normal
        // approximation puts p near 6e-8, well under the bound.
        QVERIFY(MannWhitneyP(low, high) < 1e-6);
        // The test is two-sided, so swapping the sets must not change the result.
        QCOMPARE(MannWhitneyP(low, high), MannWhitneyP(high, low));
    }

    void command_data() {
        QTest::addColumn<QJsonObject>("base");
        // Kept as bytes and not as an object, so that rows can hold text that is no JSON or
        // several JSON lines.
        QTest::addColumn<QByteArray>("now"); // the second file's bytes
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        const QJsonObject base = report(RunShape{});
        const auto bytes = [](const QJsonObject& o) { return QJsonDocument(o).toJson(); };
        RunShape same;
        same.seed = 5;
        RunShape slower = same;
        // The latencies stay at the base's 50 us, so the rate is the one change to be reported.
        // Measured rates scatter a little around the shapes', hence the 19.8% in the rows below
        // where 16000 against 20000 would make exactly 20%.
        slower.rate = 16000;
        QTest::newRow("equal") << base << bytes(report(same)) << QStringList{} << 0
                               << "no change beyond noise";
        // A change beyond noise does not make the command fail by itself: 19.8% is within the 30%
        // allowed, so the status is 0.
        QTest::newRow("slower, within the limit")
            << base << bytes(report(slower)) << QStringList{"--max-rate-drop", "30"} << 0
            << "beyond each run's own noise: rate (/s) -19.8%; but one run a side cannot tell";
        QTest::newRow("slower, past the limit")
            << base << bytes(report(slower)) << QStringList{"--max-rate-drop", "10"} << 1
            << "limit broken: the rate dropped 19.8%, more than 10% (one run a side: it may be "
               "noise between runs)";
        RunShape other = same;
        other.test = QStringLiteral("driver");
        QTest::newRow("another test") << base << bytes(report(other)) << QStringList{} << 2
                                      << "cannot compare a socket run with a driver run";
        RunShape newer = same;
        newer.version = QStringLiteral("0.2");
        QTest::newRow("another version") << base << bytes(report(newer)) << QStringList{} << 2
                                         << "cannot compare runs of brindle 0.1 and 0.2";
        QTest::newRow("not JSON") << base << QByteArray("Ticks: 5000, Count: 1\n") << QStringList{}
                                  << 2 << "is not a JSON object";
        // Otherwise a sound report, so the refusal can come from nothing but the run's end, whose
        // text the message repeats.
        QJsonObject cut = report(same);
        cut["completed"] = false;
        cut["end"] = "interrupted";
        QTest::newRow("a run cut short")
            << base << bytes(cut) << QStringList{} << 2 << "did not complete (interrupted)";
        // Of JSON lines, the summary at the end.
        QJsonObject summary = report(same);
        summary["type"] = "summary";
        // The summary is written compact because an indented document would spread over many
        // lines, and here each line has to be a JSON value of its own.
        const QByteArray lines = QByteArray("{\"type\":\"interval\",\"start_s\":0}\n") +
                                 QJsonDocument(summary).toJson(QJsonDocument::Compact) + '\n';
        QTest::newRow("JSON lines")
            << base << lines << QStringList{} << 0 << "no change beyond noise";
        // Figures no run writes are named, and nothing is printed of them.
        const auto with = [&](const char* name, const QJsonValue& value) {
            // Replaces one field of a sound report, so that a row's refusal is down to that field.
            QJsonObject o = report(same);
            o[QLatin1String(name)] = value;
            return bytes(o);
        };
        QTest::newRow("a rate of -1e308") << base << with("rate", -1e308) << QStringList{} << 2
                                          << "has rate -1e+308: not a figure of a run";
        // Above 2^53 a double no longer holds every whole number, so a count read from JSON could
        // not be exact.
        QTest::newRow("a count past 2^53")
            << base << with("count", 1e300) << QStringList{} << 2 << "has count 1e+300";
        QTest::newRow("a rate in words")
            << base << with("rate", "fast") << QStringList{} << 2 << "has rate \"fast\"";
        QJsonObject badStep = report(same);
        // toArray() returns a copy: the changed array has to be put back into the report to have
        // an effect.
        QJsonArray steps = badStep["timeline_100ms"].toArray();
        steps[3] = -5;
        badStep["timeline_100ms"] = steps;
        QJsonObject falling = report(same);
        // The bound falls from 5 to 2. The count stays at 20000 although these buckets hold 10, so
        // the message expected also shows that the bounds are checked before the total.
        falling["latency_histogram_us"] = QJsonArray{QJsonArray{5, 5}, QJsonArray{2, 5}};
        QTest::newRow("a histogram whose bounds fall")
            << base << bytes(falling) << QStringList{} << 2 << "bounds do not rise";
        // The histograms merge refuses as well, from one home.
        const auto withHistogram = [&](const QJsonArray& buckets, double count) {
            // Sets the count along with the buckets, so a row chooses whether they agree. Two
            // buckets of 5 with a count of 10 leave the bounds as the one thing wrong; with 11 the
            // total is wrong by a single reply.
            QJsonObject o = report(same);
            o["latency_histogram_us"] = buckets;
            o["count"] = count;
            return bytes(o);
        };
        QTest::newRow("a histogram with a bound repeated")
            << base << withHistogram({QJsonArray{5, 5}, QJsonArray{5, 5}}, 10) << QStringList{} << 2
            << "bounds do not rise (5 after 5)";
        QTest::newRow("a histogram entry that is no pair")
            << base << withHistogram({QJsonArray{5, 5}, QJsonArray{6}}, 10) << QStringList{} << 2
            << "has a latency_histogram_us entry [6], which is no pair";
        QTest::newRow("an empty histogram with a count")
            << base << withHistogram({}, 20000) << QStringList{} << 2
            << "has count 20000 where its latency_histogram_us holds 0 replies";
        QTest::newRow("a count that is not the histogram's")
            << base << withHistogram({QJsonArray{5, 5}, QJsonArray{6, 5}}, 11) << QStringList{} << 2
            << "has count 11 where its latency_histogram_us holds 10 replies";
        QTest::newRow("a negative step")
            << base << bytes(badStep) << QStringList{} << 2 << "has a timeline_100ms step -5";
        // A limit that is no number is wrong usage, told apart by 64 from the 2 given for
        // unsuitable files.
        QTest::newRow("a bad limit")
            << base << bytes(report(same)) << QStringList{"--max-p99-rise", "much"} << 64
            << "--max-p99-rise";
    }

    void command() {
        QFETCH(QJsonObject, base);
        QFETCH(QByteArray, now);
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString basePath = dir.filePath(QStringLiteral("base.json"));
        const QString nowPath = dir.filePath(QStringLiteral("new.json"));
        QFile baseFile(basePath);
        QVERIFY(baseFile.open(QIODevice::WriteOnly));
        baseFile.write(QJsonDocument(base).toJson());
        // Closed before the program starts, so that what QFile still buffers has reached the file
        // the other process reads.
        baseFile.close();
        QFile nowFile(nowPath);
        QVERIFY(nowFile.open(QIODevice::WriteOnly));
        nowFile.write(now);
        nowFile.close();
        const ProgramRun run = RunProgram(QStringLiteral(BRINDLE_APP_PATH),
                                          QStringList{"compare", basePath, nowPath} + options);
        QVERIFY2(run.exitStatus == status, qPrintable(run.describe()));
        // Findings and refusals go to different streams; both are searched so that one check
        // serves all the rows.
        QVERIFY2((run.out + run.err).contains(says), qPrintable(run.describe()));
    }

    // What is no regular file, or too large to be a report, is refused
    // without reading it.
    void unreadableFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("a device of endless zeros") << "/dev/zero"
                                                   << "not a regular file";
        // Opening a FIFO to read normally blocks until a writer comes, so the kind of file has to
        // be found out before any such open, or the program would hang here.
        QTest::newRow("a FIFO nobody writes") << "fifo"
                                              << "not a regular file";
        QTest::newRow("a folder") << "folder"
                                  << "not a regular file";
        // 300 MiB are 314572800 bytes, past the limit of 268435456.
        QTest::newRow("a file of 300 MiB") << "large"
                                           << "larger than 256 MiB";
    }

    void unreadableFiles() {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        QTemporaryDir dir;
        const QString base = dir.filePath(QStringLiteral("base.json"));
        QFile baseFile(base);
        QVERIFY(baseFile.open(QIODevice::WriteOnly));
        baseFile.write(QJsonDocument(report(RunShape{})).toJson());
        baseFile.close();
        // Stands as it is for the device, whose row gives a full path; the other kinds are created
        // in or taken from the temporary folder below.
        QString path = kind;
        if (kind == QLatin1String("fifo")) {
            path = dir.filePath(kind);
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("folder")) {
            path = dir.path();
        } else if (kind == QLatin1String("large")) {
            path = dir.filePath(kind);
            QFile large(path);
            QVERIFY(large.open(QIODevice::WriteOnly));
            QVERIFY(large.resize(qint64(300) << 20)); // a sparse file: no disk taken
        }
        const ProgramRun run =
            RunProgram(QStringLiteral(BRINDLE_APP_PATH), QStringList{"compare", base, path});
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        QVERIFY2(
            run.err.contains(QStringLiteral("cannot read ") + path + QStringLiteral(": ") + says),
            qPrintable(run.err));
    }

    // Sets of runs given as files of --repeat's runs, or as several files a
    // side: BASE... -- NEW....
    void setCommand_data() {
        QTest::addColumn<QString>("form"); // "repeat": a file a side; "files": a file a run
        QTest::addColumn<int>("runs");     // a side
        QTest::addColumn<double>("slower");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says");
        // The expected text spans the line break, so the sentence on the detectable change must
        // directly follow the verdict. It stops before the figure, which depends on the draws.
        QTest::newRow("a file of runs a side, the same")
            << "repeat" << 6 << 0.0 << 0
            << "no change beyond noise\nthese runs tell from noise a change of the rate of more "
               "than";
        // The text stops after the first digit, which leaves room for the scatter of the runs: a
        // measured drop of 28% or 29% fits as well. No limit is given, so the status is 0 in spite
        // of the change.
        QTest::newRow("a file a run, 30% slower")
            << "files" << 5 << 0.3 << 0 << "changed beyond noise: rate (/s) -2";
        QTest::newRow("a file a run, too few")
            << "files" << 2 << 0.3 << 0
            << "with 2 and 2 run(s) no change can be told from the noise between runs: give 4";
    }

    void setCommand() {
        QFETCH(QString, form);
        QFETCH(int, runs);
        QFETCH(double, slower);
        QFETCH(int, status);
        QFETCH(QString, says);
        QTemporaryDir dir;
        std::mt19937 random(11);
        std::normal_distribution<double> unit(0.0, 1.0);
        // Counts on across both sides, so no two runs share a seed: with five runs a side, the
        // base takes 101 to 105 and the new side 106 to 110. A repeated seed could produce a run
        // the command refuses as counted twice.
        unsigned seed = 100;
        // Writes one side's runs and returns the paths to pass on: one for each run in the form
        // "files", a single one in the form "repeat". The files close at the end of their blocks,
        // before the program is run.
        const auto side = [&](const QString& name, double rate) {
            QStringList paths;
            QJsonArray all;
            for (int i = 0; i < runs; ++i) {
                RunShape shape;
                // The runs of a side scatter by 2% around its rate. This spread between runs is
                // what the sets are judged against.
                shape.rate = rate * (1 + 0.02 * unit(random));
                shape.seed = ++seed;
                all.append(report(shape, 2));
                if (form == QLatin1String("files")) {
                    paths << dir.filePath(QStringLiteral("%1-%2.json").arg(name).arg(i));
                    QFile file(paths.last());
                    file.open(QIODevice::WriteOnly);
                    file.write(QJsonDocument(all.last().toObject()).toJson());
                }
            }
            if (form == QLatin1String("repeat")) {
                paths << dir.filePath(name + QStringLiteral(".json"));
                QFile file(paths.last());
                file.open(QIODevice::WriteOnly);
                file.write(QJsonDocument(QJsonObject{{"repeat", runs}, {"runs", all}}).toJson());
            }
            return paths;
        };
        const QStringList base = side(QStringLiteral("base"), 20000);
        const QStringList now = side(QStringLiteral("new"), 20000 * (1 - slower));
        // Two files alone are taken as base and new; with several a side, "--" marks where the new
        // side begins.
        const QStringList args = form == QLatin1String("repeat")
                                     ? QStringList{"compare", base[0], now[0]}
                                     : QStringList{"compare"} + base + QStringList{"--"} + now;
        const ProgramRun run = RunProgram(QStringLiteral(BRINDLE_APP_PATH), args);
        QVERIFY2(run.exitStatus == status, qPrintable(run.describe()));
        QVERIFY2(run.out.contains(says), qPrintable(run.describe()));
        // Both places are marked %1, and a single arg() fills them both.
        QVERIFY2(run.out.contains(QStringLiteral("base: %1 run(s), new: %1 run(s)").arg(runs)),
                 qPrintable(run.out));
    }

    // A side's runs are judged by the spread between them: a run that
    // counts twice (a file given again, its copy, one run repeated in a
    // file) or a run of other settings among them would pass for a
    // steadier, or noisier, set than was measured. Either is refused, on
    // the side named.
    void sideRefused_data() {
        QTest::addColumn<QList<QByteArray>>("files"); // written as 0.json, 1.json...
        QTest::addColumn<QList<int>>("base");         // the files of each side, in turn
        QTest::addColumn<QList<int>>("now");
        QTest::addColumn<QString>("side");
        QTest::addColumn<QStringList>("says");
        const auto bytes = [](const QJsonObject& o) { return QJsonDocument(o).toJson(); };
        QList<QByteArray> runs; // 0 to 9: ten runs of one setting
        // Ten seeds make ten distinct runs, and each one's place in the list is also its file
        // name: seed 20 becomes 0.json, seed 29 becomes 9.json.
        for (unsigned seed = 20; seed < 30; ++seed) {
            RunShape shape;
            shape.seed = seed;
            runs << bytes(report(shape, 2));
        }
        QTest::newRow("one file five times a side")
            << runs << QList{0, 0, 0, 0, 0} << QList{5, 6, 7, 8, 9} << "base"
            << QStringList{"0.json is given twice: each run counts once"};
        // The copy is appended as number 10. It has a path of its own, so the repeat has to be
        // recognized by the run's content.
        QTest::newRow("a copy of a run")
            << runs + QList{runs[2]} << QList{0, 1, 2, 3, 10} << QList{5, 6, 7, 8} << "base"
            << QStringList{"10.json is the run of ", "2.json again (the same start, settings "
                                                     "and figures): each run counts once"};
        // A file in the form --repeat writes, with the same run throughout. The refusal is
        // expected at run 2, the first repeat, and names both places within the file.
        QJsonObject repeated{{"repeat", 1000}};
        QJsonArray same;
        for (int i = 0; i < 1000; ++i)
            same.append(QJsonDocument::fromJson(runs[0]).object());
        repeated["runs"] = same;
        QTest::newRow("one run a thousand times in a file")
            << runs + QList{bytes(repeated)} << QList{5, 6, 7, 8} << QList{10} << "new"
            << QStringList{"10.json, run 2 of 1000 is the run of ", "10.json, run 1 of 1000 again"};
        // Replacing the settings drops `host` altogether. The message therefore speaks of a
        // missing setting and compares with 4.json, the first file of that side.
        QJsonObject twoTargets = QJsonDocument::fromJson(runs[9]).object();
        twoTargets["settings"] =
            QJsonObject{{"targets", QJsonArray{"127.0.0.1:1502", "127.0.0.1:1503"}}};
        QTest::newRow("a 2-target run among 1-target runs")
            << runs + QList{bytes(twoTargets)} << QList{0, 1, 2, 3} << QList{4, 5, 6, 10} << "new"
            << QStringList{"10.json is not a run of the others' settings: its settings.host is "
                           "missing, where ",
                           "4.json's is \"127.0.0.1\""};
    }

    void sideRefused() {
        QFETCH(QList<QByteArray>, files);
        QFETCH(QList<int>, base);
        QFETCH(QList<int>, now);
        QFETCH(QString, side);
        QFETCH(QStringList, says);
        QTemporaryDir dir;
        QStringList paths;
        for (const QByteArray& bytes : files) {
            // The list's size before the append serves as the name, so file k is k.json and the
            // numbers in `base` and `now` index `paths` directly.
            paths << dir.filePath(QStringLiteral("%1.json").arg(paths.size()));
            QFile file(paths.last());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QStringList arguments{"compare"};
        for (const int k : base)
            arguments << paths[k];
        arguments << "--";
        for (const int k : now)
            arguments << paths[k];
        const ProgramRun run = RunProgram(QStringLiteral(BRINDLE_APP_PATH), arguments);
        QVERIFY2(run.exitStatus == 2, qPrintable(run.describe()));
        // The message has to begin with the side, since the other side of these rows is acceptable
        // and the user must know which files to look at.
        QVERIFY2(run.err.startsWith(QStringLiteral("brindle: the %1 side: ").arg(side)),
                 qPrintable(run.describe()));
        for (const QString& part : says)
            QVERIFY2(run.err.contains(part), qPrintable(run.describe()));
        // Nothing may be printed as a result once a side is refused, or a script reading the
        // output could take it for a comparison.
        QVERIFY2(run.out.isEmpty(), qPrintable(run.describe()));
    }

    // base.json is not created here: the number of files is judged before any is opened, so the
    // status is 64 for usage and not 2 for an unreadable file. The second call has the separator
    // but no file after it, which gets a message of its own.
    void needsTwoFiles() {
        const ProgramRun run =
            RunProgram(QStringLiteral(BRINDLE_APP_PATH), {"compare", "base.json"});
        QVERIFY2(run.exitStatus == 64, qPrintable(run.describe()));
        QVERIFY(run.err.contains(QLatin1String("compare needs two files")));
        const ProgramRun empty =
            RunProgram(QStringLiteral(BRINDLE_APP_PATH), {"compare", "base.json", "--"});
        QVERIFY2(empty.exitStatus == 64, qPrintable(empty.describe()));
        QVERIFY(empty.err.contains(QLatin1String("the base runs' files before -- and the new")));
    }
};

// Supplies main() with a QCoreApplication, which needs no display. The .moc file has to be
// included after it because the Q_OBJECT class is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(TestCompare)
#include "tst_compare.moc"
