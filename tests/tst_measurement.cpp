// SPDX-License-Identifier: GPL-3.0-or-later
// The measurement window, the end rule and the two report lines.
#include "bench/BlockingRate.h"
#include "measure/ClosedLoop.h"
#include "measure/Measurement.h"
#include "measure/WindowRule.h"
#include "support/ScriptedTicks.h"

#include <QLocale>
#include <QtTest>
#include <limits>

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
