// SPDX-License-Identifier: GPL-3.0-or-later
// Where a run's picture puts its marks: time ticks a reader can read the
// data by, marker labels that never overlap, and the rate of each step over
// its own length.
#include "cli/PlotLayout.h"

#include <QtTest>

class TestPlot : public QObject {
    Q_OBJECT

private slots:
    void timeTicks_data() {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<QList<double>>("expected");
        // A serial line at 9600 bit/s: every reply takes 13.6 to 17 ms.
        QTest::newRow("a narrow range")
            << 13600.0 << 17000.0 << QList<double>{14000, 15000, 16000, 17000};
        QTest::newRow("decades") << 30.0 << 5000.0
                                 << QList<double>{50, 100, 200, 500, 1000, 2000, 5000};
        QTest::newRow("within one decade")
            << 120.0 << 180.0 << QList<double>{120, 130, 140, 150, 160, 170, 180};
    }

    void timeTicks() {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(QList<double>, expected);
        const std::vector<double> ticks = TimeTicks(lo, hi);
        QCOMPARE(QList<double>(ticks.begin(), ticks.end()), expected);
    }

    void labelRows_data() {
        QTest::addColumn<QList<int>>("lefts");
        QTest::addColumn<QList<int>>("widths");
        QTest::addColumn<QList<int>>("rows");
        QTest::newRow("apart") << QList<int>{0, 200, 400} << QList<int>{80, 80, 80}
                               << QList<int>{0, 0, 0};
        // Slow replies: the median and the tail a few pixels apart.
        QTest::newRow("on top of each other")
            << QList<int>{500, 504, 509} << QList<int>{80, 80, 90} << QList<int>{0, 1, 2};
        QTest::newRow("the third fits the first row again")
            << QList<int>{0, 40, 120} << QList<int>{80, 80, 80} << QList<int>{0, 1, 0};
    }

    void labelRows() {
        QFETCH(QList<int>, lefts);
        QFETCH(QList<int>, widths);
        QFETCH(QList<int>, rows);
        const std::vector<int> got =
            LabelRows({lefts.begin(), lefts.end()}, {widths.begin(), widths.end()});
        QCOMPARE(QList<int>(got.begin(), got.end()), rows);
        // Whatever the rows, no two labels of one row overlap.
        for (int i = 0; i < lefts.size(); ++i)
            for (int j = i + 1; j < lefts.size(); ++j)
                if (got[i] == got[j])
                    QVERIFY(lefts[i] + widths[i] <= lefts[j] || lefts[j] + widths[j] <= lefts[i]);
    }

    // 100 ms steps of 50 exchanges each: 500/s throughout. The last step
    // reads as the rate it was however short the run was in it, and a
    // sliver of a step is left out.
    void lastStep_data() {
        QTest::addColumn<quint64>("elapsedMs");
        QTest::addColumn<int>("lastCount");
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("partial");
        QTest::newRow("whole steps") << quint64(300) << 50 << 3 << false;
        QTest::newRow("40 ms into the last") << quint64(240) << 20 << 3 << true;
        QTest::newRow("a sliver") << quint64(210) << 5 << 2 << false;
    }

    void lastStep() {
        QFETCH(quint64, elapsedMs);
        QFETCH(int, lastCount);
        QFETCH(int, steps);
        QFETCH(bool, partial);
        const std::vector<std::uint32_t> counts{50, 50, std::uint32_t(lastCount)};
        const std::vector<RateStep> rate = RateSteps(counts, 100'000'000, elapsedMs * 1'000'000);
        QCOMPARE(int(rate.size()), steps);
        QCOMPARE(rate.back().partial, partial);
        for (const RateStep& step : rate)
            QVERIFY2(std::abs(step.perSecond - 500) < 1e-6,
                     qPrintable(QString::number(step.perSecond)));
        QVERIFY(std::abs(rate.back().end - std::min(0.3, elapsedMs / 1000.0)) < 1e-9 || !partial);
    }
};

QTEST_GUILESS_MAIN(TestPlot)
#include "tst_plot.moc"
