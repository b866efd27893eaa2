// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement window, the end rule, the two report lines, and the pace
// of paced and open-loop runs, on a scripted clock.
#include "bench/BlockingRate.h"
#include "measure/ClosedLoop.h"
#include "measure/Measurement.h"
#include "measure/Pacing.h"
#include "measure/WindowRule.h"
#include "support/ScriptedTicks.h"

#include <QLocale>
#include <QtTest>
#include <limits>
#include <optional>
#include <vector>

namespace {

constexpr std::uint64_t Ms = 1'000'000;

// A link's next request asked of its poll pace at `atMs`: it goes, with the
// poll's lateness if it begins one (-1: it does not), or waits `waitMs`.
struct PollStep {
    double atMs;
    bool go;
    double waitMs;
    double lateMs;
};

// An open loop's link at `atMs` with `freeSlots` free: the requests that go,
// each by the time it was to go and whether it had been held back, and the
// wait for the next one's time (-1: held back, it waits for a slot).
struct ScheduleStep {
    double atMs;
    int freeSlots;
    std::vector<std::pair<double, bool>> sent;
    double waitMs;
};

std::uint64_t ns(double ms) {
    return static_cast<std::uint64_t>(ms * 1e6 + 0.5);
}

} // namespace

Q_DECLARE_METATYPE(std::vector<PollStep>)
Q_DECLARE_METATYPE(std::vector<ScheduleStep>)

class TestMeasurement : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void beginMeasureSetsWindow() {
        ScriptedTicks ticks;
        ticks.script({1, 2, 123456});
        Measurement measurement(ticks);
        measurement.BeginMeasure();
        QVERIFY(!measurement.completeExchange());
        QCOMPARE(measurement.state().Count, 1);
        const int before = ticks.reads();
        measurement.BeginMeasure();
        QCOMPARE(measurement.state().Count, 0);
        QCOMPARE(measurement.state().StartTick, 123456);
        QVERIFY(!measurement.runIsOver(128455));
        QVERIFY(measurement.runIsOver(128456));
        QCOMPARE(ticks.reads() - before, 1);
    }

    void endRule_data() {
        QTest::addColumn<qint32>("start");
        QTest::addColumn<qint32>("offset");
        QTest::addColumn<bool>("over");
        const qint32 max = std::numeric_limits<qint32>::max();
        const qint32 min = std::numeric_limits<qint32>::min();
        QTest::newRow("EndTick - 1") << 1000 << 4999 << false;
        QTest::newRow("EndTick") << 1000 << 5000 << true;
        QTest::newRow("past EndTick") << 1000 << 7000 << true;
        QTest::newRow("start tick") << 1000 << 0 << false;
        // The signed passage from the largest positive value to the most negative one.
        QTest::newRow("across signed passage, not yet") << max - 100 << 4999 << false;
        QTest::newRow("across signed passage, at end") << max - 100 << 5000 << true;
        QTest::newRow("start just before passage") << max << 5000 << true;
        // The unsigned wrap to 0.
        QTest::newRow("across wrap to 0, not yet") << -2 << 4999 << false;
        QTest::newRow("across wrap to 0, at end") << -2 << 5000 << true;
        QTest::newRow("negative start") << min + 3 << 5000 << true;
    }

    void endRule() {
        QFETCH(qint32, start);
        QFETCH(qint32, offset);
        QFETCH(bool, over);
        ScriptedTicks ticks;
        ticks.script({start});
        Measurement measurement(ticks);
        measurement.BeginMeasure();
        const auto now =
            static_cast<qint32>(static_cast<quint32>(start) + static_cast<quint32>(offset));
        QCOMPARE(measurement.runIsOver(now), over);
        if (over) {
            const RunResult result = measurement.ReportResult(now);
            QCOMPARE(measurement.state().Ticks, offset);
            QCOMPARE(result.ticks, offset);
        }
    }

    // The closed loop: the exchange that completes at the end still counts;
    // a failed exchange ends the run without a result.
    void closedLoop_data() {
        QTest::addColumn<int>("failAt"); // 0: never
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("count");
        QTest::newRow("runs to the end") << 0 << true << 2;
        QTest::newRow("first exchange fails") << 1 << false << 0;
        QTest::newRow("second exchange fails") << 2 << false << 1;
    }

    void closedLoop() {
        QFETCH(int, failAt);
        QFETCH(bool, result);
        QFETCH(int, count);
        ScriptedTicks ticks;
        ticks.script({1000, 5999, 6000, 6001});
        Measurement measurement(ticks);
        WindowRule rule;
        int exchanges = 0;
        const auto run =
            MeasureClosedLoop(measurement, rule, [&] { return ++exchanges != failAt; });
        QCOMPARE(run.has_value(), result);
        QCOMPARE(measurement.state().Count, count);
        if (result) {
            QCOMPARE(run->kind, RunEnd::Kind::Finished);
            QCOMPARE(run->result->ticks, 5000);
            QCOMPARE(run->result->count, 2);
            QCOMPARE(ticks.reads(), 3);
        }
    }

    // A run that reconnects: the time down is left out of the ticks, its end
    // still comes by the clock, and the count goes on across the outage, a
    // wrap of the counter included.
    void suspendedMeasurement() {
        ScriptedTicks ticks;
        Measurement measurement(ticks, 1000);
        ticks.script({std::numeric_limits<std::int32_t>::max() - 100}); // the start
        measurement.BeginMeasure();
        ticks.script({std::numeric_limits<std::int32_t>::max() - 50});
        QVERIFY(!measurement.completeExchange());
        ticks.script({std::numeric_limits<std::int32_t>::max() - 40}); // lost 60 ms in
        measurement.suspend();
        measurement.clear(); // the test starts again: nothing is lost
        QCOMPARE(measurement.state().Count, 1);
        ticks.script({std::numeric_limits<std::int32_t>::min() + 259}); // 300 ms down
        QCOMPARE(measurement.downMs(std::numeric_limits<std::int32_t>::min() + 259), 300);
        measurement.BeginMeasure();
        QVERIFY(!measurement.suspended());
        ticks.script({std::numeric_limits<std::int32_t>::min() + 899}); // 1000 ms by the clock
        const auto end = measurement.completeExchange();
        QVERIFY(end);
        QCOMPARE(end->kind, RunEnd::Kind::Finished);
        QCOMPARE(end->result->count, 2);
        QCOMPARE(end->result->ticks, 1000 - 300);
        // A new run starts afresh.
        ticks.script({5000});
        measurement.BeginMeasure();
        ticks.script({5100});
        QCOMPARE(measurement.reportNow().ticks, 100);
    }

    void countCannotOverflow() {
        // A long run at millions a second meets the count's end before its
        // own: it ends there with what it measured, never wrapping.
        // The count's own limit is the largest 32-bit value; a smaller one
        // stands in for it here, so that the run gets there in three.
        ScriptedTicks ticks(1000, 1);
        Measurement measurement(ticks, 1'000'000, 3);
        QCOMPARE(Measurement(ticks).countLimit(), std::numeric_limits<std::int32_t>::max());
        measurement.BeginMeasure();
        QVERIFY(!measurement.completeExchange());
        QVERIFY(!measurement.completeExchange());
        const auto end = measurement.completeExchange();
        QVERIFY(end);
        QCOMPARE(end->kind, RunEnd::Kind::CountLimit);
        QCOMPARE(end->result->count, 3);
        QVERIFY(end->result->ticks < 1'000'000);
    }

    // The benchmarks' plain loops measure with the same wrap-safe elapsed
    // time as the program, also across the counter's signed passage (where a
    // signed difference overflows; the sanitizer build catches that).
    void blockingRateAcrossPassages_data() {
        QTest::addColumn<qint32>("start");
        QTest::newRow("ordinary") << 1000;
        QTest::newRow("signed passage") << std::numeric_limits<qint32>::max() - 2000;
        QTest::newRow("wrap to 0") << -2000;
    }

    void blockingRateAcrossPassages() {
        QFETCH(qint32, start);
        ScriptedTicks ticks(start, 2);
        int exchanges = 0;
        const double rate = BlockingRate(ticks, [&] { return ++exchanges > 0; });
        QCOMPARE(exchanges, 2500);
        QCOMPARE(rate, 500.0);
    }

    void pollPace_data() {
        QTest::addColumn<int>("perPoll");
        QTest::addColumn<std::vector<PollStep>>("script");
        // A poll every 100 ms.
        QTest::newRow("a module that keeps the pace")
            << 1
            << std::vector<PollStep>{{0, true, 0, 0},
                                     {10, false, 90, -1},
                                     {100, true, 0, 0},
                                     {180, false, 20, -1},
                                     // the timer's own lateness is not the module's
                                     {200.05, true, 0, 0},
                                     {210, false, 90, -1}};
        QTest::newRow("a module slower than the period: late polls, overrun periods passed over")
            << 1
            << std::vector<PollStep>{{0, true, 0, 0},     {130, true, 0, 30},   {260, true, 0, 60},
                                     {450, true, 0, 150}, {480, false, 20, -1}, {500, true, 0, 0}};
        QTest::newRow("a bus of three units polled back to back")
            << 3
            << std::vector<PollStep>{{0, true, 0, 0},    {1, true, 0, -1},     {2, true, 0, -1},
                                     {3, false, 97, -1}, {100, true, 0, 0},    {101, true, 0, -1},
                                     {150, true, 0, -1}, {160, false, 40, -1}, {200, true, 0, 0}};
    }

    void pollPace() {
        QFETCH(int, perPoll);
        QFETCH(std::vector<PollStep>, script);
        PollPace pace(100 * Ms);
        for (const PollStep& expected : script) {
            const PollPace::Step step = pace.next(ns(expected.atMs), std::size_t(perPoll));
            const QByteArray at = QByteArray::number(expected.atMs) + " ms";
            QVERIFY2(step.go == expected.go, at);
            QVERIFY2(step.waitNs == ns(expected.waitMs), at);
            QVERIFY2(step.lateNs.has_value() == (expected.lateMs >= 0), at);
            if (step.lateNs)
                QVERIFY2(*step.lateNs == ns(expected.lateMs), at);
        }
    }

    void sendSchedule_data() {
        QTest::addColumn<std::vector<ScheduleStep>>("script");
        using Sent = std::vector<std::pair<double, bool>>;
        // A request every millisecond.
        QTest::newRow("on time") << std::vector<ScheduleStep>{{0, 8, Sent{{0, false}}, 1},
                                                              {1.02, 8, Sent{{1, false}}, 0.98},
                                                              {2, 8, Sent{{2, false}}, 1}};
        QTest::newRow("woken late: the requests due go at once, each with its time")
            << std::vector<ScheduleStep>{{0, 8, Sent{{0, false}}, 1},
                                         {3.5, 8, Sent{{1, false}, {2, false}, {3, false}}, 0.5}};
        QTest::newRow("held back by the cap until a slot frees")
            << std::vector<ScheduleStep>{{0, 1, Sent{{0, false}}, 1},
                                         {1, 0, Sent{}, -1},
                                         {1.7, 1, Sent{{1, true}}, 0.3},
                                         {2, 1, Sent{{2, false}}, 1}};
        QTest::newRow("two held back: both go as held back once slots free")
            << std::vector<ScheduleStep>{{0, 1, Sent{{0, false}}, 1},
                                         {2.5, 0, Sent{}, -1},
                                         {2.6, 1, Sent{{1, true}}, -1},
                                         {2.9, 4, Sent{{2, true}}, 0.1},
                                         {3, 4, Sent{{3, false}}, 1}};
    }

    void sendSchedule() {
        QFETCH(std::vector<ScheduleStep>, script);
        SendSchedule schedule(1 * Ms);
        for (const ScheduleStep& expected : script) {
            const std::uint64_t now = ns(expected.atMs);
            int open = expected.freeSlots;
            std::vector<std::pair<double, bool>> sent;
            bool held = false;
            while (const std::optional<std::uint64_t> intended = schedule.due(now)) {
                if (open == 0) {
                    schedule.heldBack();
                    held = true;
                    break;
                }
                --open;
                sent.emplace_back(static_cast<double>(*intended) / 1e6, schedule.wasHeldBack());
                schedule.sent();
            }
            const QByteArray at = QByteArray::number(expected.atMs) + " ms";
            QVERIFY2(sent == expected.sent, at);
            QVERIFY2(held == (expected.waitMs < 0), at);
            if (!held)
                QVERIFY2(schedule.caughtUp(now) == ns(expected.waitMs), at);
        }
    }

    void report_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<qint32>("count");
        QTest::addColumn<qint32>("ticks");
        QTest::addColumn<QString>("expected");
        QTest::newRow("example") << "C" << 617 << 5000
                                 << "Ticks: 5000, Count: 617\r\nPerformance: 123.400 msg/sec";
        QTest::newRow("comma locale")
            << "de_DE" << 617 << 5000 << "Ticks: 5000, Count: 617\r\nPerformance: 123,400 msg/sec";
        QTest::newRow("one exchange")
            << "C" << 1 << 5000 << "Ticks: 5000, Count: 1\r\nPerformance: 0.200 msg/sec";
        QTest::newRow("two exchanges")
            << "C" << 2 << 5000 << "Ticks: 5000, Count: 2\r\nPerformance: 0.400 msg/sec";
        QTest::newRow("no grouping, point locale")
            << "en_US" << 12345678 << 5001
            << "Ticks: 5001, Count: 12345678\r\nPerformance: 2468641.872 msg/sec";
        QTest::newRow("no grouping, comma locale")
            << "de_DE" << 12345678 << 5001
            << "Ticks: 5001, Count: 12345678\r\nPerformance: 2468641,872 msg/sec";
        // Locales with digits of their own: ASCII digits, the locale's separator.
        QTest::newRow("Arabic digits locale")
            << "ar_EG" << 617 << 5000
            << QString::fromUtf8("Ticks: 5000, Count: 617\r\nPerformance: 123\u066B400 msg/sec");
        QTest::newRow("Persian digits locale")
            << "fa_IR" << 12345678 << 5001
            << QString::fromUtf8(
                   "Ticks: 5001, Count: 12345678\r\nPerformance: 2468641\u066B872 msg/sec");
        QTest::newRow("Bengali digits locale")
            << "bn_BD" << 617 << 5000 << "Ticks: 5000, Count: 617\r\nPerformance: 123.400 msg/sec";
    }

    void report() {
        QFETCH(QString, locale);
        QFETCH(qint32, count);
        QFETCH(qint32, ticks);
        QFETCH(QString, expected);
        QLocale::setDefault(QLocale(locale));
        const RunResult result{ticks, count};
        QCOMPARE(ReportText(result), expected);
        QCOMPARE(ReportFirstLine(result) + ReportSecondLine(result), expected);
        QVERIFY(ReportFirstLine(result).endsWith(QLatin1String("\r\n")));
        QVERIFY(!ReportSecondLine(result).contains(QLatin1Char('\n')));
    }
};

QTEST_MAIN(TestMeasurement)
#include "tst_measurement.moc"
