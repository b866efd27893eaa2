// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics file's series of a run of several targets: each target's own
// beside the total's, up or lost, and no more than a bounded number.
#include "cli/MetricsFile.h"
#include "measure/ExchangeRecorder.h"

#include <QRegularExpression>
#include <QtTest>
#include <deque>

namespace {

class SteppedClock final : public NanoClock {
public:
    std::uint64_t nowNs() override { return m_now += 1000; }

private:
    std::uint64_t m_now = 1'000'000'000;
};

int linesMatching(const QString& text, const QString& pattern) {
    int n = 0;
    for (auto it =
             QRegularExpression(pattern, QRegularExpression::MultilineOption).globalMatch(text);
         it.hasNext(); it.next())
        ++n;
    return n;
}

} // namespace

class TestMetrics : public QObject {
    Q_OBJECT

private slots:
    void partsSeries_data() {
        QTest::addColumn<int>("targets");
        QTest::addColumn<int>("withSeries");
        QTest::newRow("two") << 2 << 2;
        QTest::newRow("past the bound")
            << int(MetricsFile::MostPartSeries) + 5 << int(MetricsFile::MostPartSeries);
    }

    void partsSeries() {
        QFETCH(int, targets);
        QFETCH(int, withSeries);
        SteppedClock clock;
        ExchangeRecorder recorder(clock, RecordingPlan{});
        recorder.begin();
        // Target i had i + 1 exchanges, the second a bad reply; the first
        // was lost.
        std::deque<ExchangeTally> tallies(static_cast<std::size_t>(targets));
        std::vector<RunPart> parts;
        for (int i = 0; i < targets; ++i) {
            for (int n = 0; n <= i && n < 3; ++n)
                tallies[std::size_t(i)].reply(1, 1000, ReplyFault::None, 0);
            if (i == 1)
                tallies[1].reply(1, 1000, ReplyFault::Checksum, 0);
            parts.push_back({QStringLiteral("127.0.0.1:%1").arg(2000 + i),
                             {},
                             &tallies[std::size_t(i)],
                             i == 0 ? std::optional(RunEnd::failure(RunEnd::Kind::Reset, "reset"))
                                    : std::nullopt});
        }
        MetricsFile metrics(QStringLiteral("/dev/null"), QStringLiteral("socket"),
                            QStringLiteral("%1 targets").arg(targets));
        metrics.setParts([&parts] { return parts; });
        const QString text = metrics.text(&recorder);
        QCOMPARE(
            linesMatching(
                text, QStringLiteral("^brindle_exchanges_total\\{test=\"socket\",target=\"127")),
            withSeries);
        QVERIFY(text.contains(
            u"brindle_exchanges_total{test=\"socket\",target=\"127.0.0.1:2001\"} 3\n"));
        QVERIFY(text.contains(u"brindle_bad_replies_total{test=\"socket\",target=\"127.0.0.1:"
                              u"2001\",kind=\"crc\"} 1\n"));
        QVERIFY(text.contains(u"brindle_up{test=\"socket\",target=\"127.0.0.1:2000\"} 0\n"));
        QVERIFY(text.contains(u"brindle_up{test=\"socket\",target=\"127.0.0.1:2001\"} 1\n"));
        // The total's series stay as they are, under the run's target.
        QVERIFY(text.contains(
            QStringLiteral("brindle_up{test=\"socket\",target=\"%1 targets\"} 1\n").arg(targets)));
        // Each family's samples follow its one HELP line.
        QCOMPARE(linesMatching(text, QStringLiteral("^# HELP brindle_exchanges_total ")), 1);
        QCOMPARE(text.contains(u"brindle_targets_without_series"), targets > withSeries);
        if (targets > withSeries)
            QVERIFY(text.contains(QStringLiteral("brindle_targets_without_series{test=\"socket\","
                                                 "target=\"%1 targets\"} %2\n")
                                      .arg(targets)
                                      .arg(targets - withSeries)));
    }
};

QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
