// SPDX-License-Identifier: GPL-3.0-or-later
// The metrics file's series of a run of several targets: each target's own
// beside the total's, up or lost, and no more than a bounded number; and the
// summary of the last interval's quantiles.
#include "cli/MetricsFile.h"
#include "cli/MetricsText.h"
#include "measure/ExchangeRecorder.h"

#include <QRegularExpression>
#include <QtTest>
#include <deque>
#include <memory>

namespace {

// Time moves on by 1 us at each reading and not with the machine, so no two readings are equal and
// a run does not depend on how fast the test executes. The first reading is 1 s plus 1 us.
class SteppedClock final : public NanoClock {
public:
    std::uint64_t nowNs() override { return m_now += 1000; }

private:
    std::uint64_t m_now = 1'000'000'000;
};

// The multiline option lets ^ match at the start of any line, not just of the text. A pattern
// without ^ counts its occurrences, which equals lines when it occurs once in each.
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
        // The rows stand on either side of the bound: two targets all get series, while five past
        // the bound must be left without.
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
        // The parts hold pointers into tallies, which is given its full size beforehand and does
        // not grow, so the pointers stay valid.
        std::vector<RunPart> parts;
        for (int i = 0; i < targets; ++i) {
            // Good replies are capped at three per target. Target 1 gets two here and one with a
            // bad checksum below, which makes the total of 3 and the single crc reply expected of
            // port 2001.
            for (int n = 0; n <= i && n < 3; ++n)
                tallies[std::size_t(i)].reply(1, 1000, ReplyFault::None, 0);
            if (i == 1)
                tallies[1].reply(1, 1000, ReplyFault::Checksum, 0);
            // Target i has port 2000 + i. The first carries an end, a reset, and must show as 0 in
            // brindle_up; the others have none and count as up.
            parts.push_back({QStringLiteral("127.0.0.1:%1").arg(2000 + i),
                             {},
                             &tallies[std::size_t(i)],
                             i == 0 ? std::optional(RunEnd::failure(RunEnd::Kind::Reset, "reset"))
                                    : std::nullopt});
        }
        MetricsFile metrics(QStringLiteral("/dev/null"), QStringLiteral("socket"),
                            QStringLiteral("%1 targets").arg(targets));
        // The callback refers to the local parts, which is declared before metrics and so outlives
        // it.
        metrics.setParts([&parts] { return parts; });
        const QString text = metrics.text(&recorder);
        // The total's target label reads "2 targets" or the like, so a label starting with 127
        // picks out the parts' series alone.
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
        // The family is left out altogether when all targets have series; past the bound it must
        // say 5.
        QCOMPARE(text.contains(u"brindle_targets_without_series"), targets > withSeries);
        if (targets > withSeries)
            QVERIFY(text.contains(QStringLiteral("brindle_targets_without_series{test=\"socket\","
                                                 "target=\"%1 targets\"} %2\n")
                                      .arg(targets)
                                      .arg(targets - withSeries)));
    }

    // The summary gives the last interval's quantiles of the list; a list
    // read again (a configuration reloaded) holds none until the next
    // interval, whatever the list before held.
    void intervalSummary() {
        LatencyHistogram before;
        LatencyHistogram latency;
        for (int i = 1; i <= 100; ++i)
            latency.record(std::uint64_t(i) * 1000); // 1 to 100 us
        IntervalFigures interval;
        interval.endNs = 1'000'000'000;
        interval.exchanges = 100;
        interval.maxNs = 100'000;
        interval.latency = latency.since(before);
        MetricsText metrics(QStringLiteral("socket"), QStringLiteral("127.0.0.1:1502"));
        metrics.setPercentiles(std::get<PercentileList>(PercentileList::Parse(u"50,99,99.9")));
        metrics.intervalEnded(interval);
        const QString text = metrics.text(nullptr);
        QVERIFY(text.contains(u"# TYPE brindle_interval_response_seconds summary\n"));
        const QRegularExpressionMatch p50 =
            QRegularExpression(
                QStringLiteral("brindle_interval_response_seconds\\{test=\"socket\","
                               "target=\"127.0.0.1:1502\",quantile=\"0.5\"\\} (\\S+)\n"))
                .match(text);
        QVERIFY2(p50.hasMatch(), qPrintable(text));
        QVERIFY(std::abs(p50.captured(1).toDouble() - 50e-6) < 1e-6);
        QCOMPARE(linesMatching(text, QStringLiteral("quantile=")), 3);

        metrics.setPercentiles(std::get<PercentileList>(PercentileList::Parse(u"50")));
        QCOMPARE(linesMatching(metrics.text(nullptr), QStringLiteral("quantile=")), 0);
        metrics.intervalEnded(interval);
        QCOMPARE(linesMatching(metrics.text(nullptr), QStringLiteral("quantile=")), 1);
    }
    // Served, the run's own series (its histogram, its time) are labelled
    // with the test alone, never with what the run is ("2 targets"): a
    // configuration reloaded with another number of targets keeps them as
    // one series that counts on; each target's are by its name.
    void servedRunSeries() {
        SteppedClock clock;
        MetricsText metrics(QStringLiteral("socket"), QStringLiteral("2 targets"),
                            MetricsText::Form::PartsOnly);
        const auto runOf = [&](int targets, int replies) {
            auto recorder = std::make_unique<ExchangeRecorder>(clock, RecordingPlan{});
            recorder->begin();
            for (int i = 0; i < replies; ++i) {
                const std::uint64_t now = recorder->nowNs();
                recorder->replyAt(now, now - 1000, ReplyFault::None, 0);
            }
            std::deque<ExchangeTally> tallies(static_cast<std::size_t>(targets));
            for (ExchangeTally& tally : tallies)
                tally.reply(1, 1000, ReplyFault::None, 0);
            return std::make_pair(std::move(recorder), std::move(tallies));
        };
        const auto partsOf = [](std::deque<ExchangeTally>& tallies) {
            std::vector<RunPart> parts;
            for (std::size_t i = 0; i < tallies.size(); ++i)
                parts.push_back(
                    {QStringLiteral("127.0.0.1:%1").arg(2000 + i), {}, &tallies[i], {}});
            return parts;
        };
        auto [first, firstTallies] = runOf(2, 5);
        metrics.setParts([&] { return partsOf(firstTallies); });
        QString text = metrics.text(first.get());
        QVERIFY2(!text.contains(u"targets\""), qPrintable(text));
        QVERIFY2(text.contains(u"brindle_response_seconds_count{test=\"socket\"} 5\n"),
                 qPrintable(text));
        QVERIFY(text.contains(u"brindle_response_seconds_bucket{test=\"socket\",le=\"+Inf\"} 5\n"));
        QVERIFY(text.contains(u"brindle_run_seconds{test=\"socket\"} "));
        QVERIFY(text.contains(
            u"brindle_exchanges_total{test=\"socket\",target=\"127.0.0.1:2001\"} 1\n"));

        // Reloaded with three targets.
        metrics.carryOver(*first);
        metrics.setTarget(QStringLiteral("3 targets"));
        auto [second, secondTallies] = runOf(3, 4);
        metrics.setParts([&] { return partsOf(secondTallies); });
        text = metrics.text(second.get());
        QVERIFY2(!text.contains(u"targets\""), qPrintable(text));
        QVERIFY2(text.contains(u"brindle_response_seconds_count{test=\"socket\"} 9\n"),
                 qPrintable(text));
        QVERIFY(text.contains(
            u"brindle_exchanges_total{test=\"socket\",target=\"127.0.0.1:2001\"} 2\n"));
        QVERIFY(text.contains(
            u"brindle_exchanges_total{test=\"socket\",target=\"127.0.0.1:2002\"} 1\n"));

        // A file keeps the run's target on the run's series, as it always had.
        MetricsText file(QStringLiteral("socket"), QStringLiteral("2 targets"));
        QVERIFY(
            file.text(first.get())
                .contains(
                    u"brindle_response_seconds_count{test=\"socket\",target=\"2 targets\"} 5\n"));
    }
};

// No GUI application is created, so the test runs without a display.
QTEST_GUILESS_MAIN(TestMetrics)
#include "tst_metrics.moc"
