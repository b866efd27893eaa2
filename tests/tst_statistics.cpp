// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of a recorded run: percentiles of the response-time
// histogram against exact ones of known samples, the recorder's timeline,
// time-outs and error limit on a scripted clock, and the checks that tell a
// bad reply from a good one.
#include "measure/ClosedLoop.h"
#include "measure/EventTicks.h"
#include "measure/ExchangeRecorder.h"
#include "measure/ExchangeStep.h"
#include "measure/LatencyHistogram.h"
#include "serial/LineLimit.h"
#include "serial/SerialFrames.h"
#include "tcp/ModbusTcpFrames.h"

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <vector>

Q_DECLARE_METATYPE(std::vector<std::uint64_t>)
Q_DECLARE_METATYPE(ReplyFault)
Q_DECLARE_METATYPE(TcpReplyScan::Kind)

namespace {

// The value of rank ceil(fraction * n) among the sorted samples.
std::uint64_t exactPercentile(std::vector<std::uint64_t> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    const auto rank = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size()))));
    return samples[rank - 1];
}

std::vector<std::uint64_t> sequence(std::uint64_t from, std::uint64_t to, std::uint64_t step) {
    std::vector<std::uint64_t> v;
    for (std::uint64_t x = from; x <= to; x += step)
        v.push_back(x);
    return v;
}

// A clock that moves only when told.
class ScriptedClock final : public NanoClock {
public:
    std::uint64_t now = 1'000'000'000;
    std::uint64_t nowNs() override { return now; }
};

class CountingProgress final : public RunProgress {
public:
    std::vector<std::uint64_t> elapsed;
    std::vector<std::uint64_t> exchanges;
    void progress(std::uint64_t elapsedNs, std::uint64_t done) override {
        elapsed.push_back(elapsedNs);
        exchanges.push_back(done);
    }
};

class KeptIntervals final : public IntervalSink {
public:
    std::vector<IntervalFigures> all;
    void intervalEnded(const IntervalFigures& figures, const ExchangeRecorder&) override {
        all.push_back(figures);
    }
};

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray b;
    for (const int v : values)
        b.append(static_cast<char>(v));
    return b;
}

} // namespace

class TestStatistics : public QObject {
    Q_OBJECT

private slots:
    void percentiles_data() {
        QTest::addColumn<std::vector<std::uint64_t>>("samples");
        QTest::addColumn<double>("tolerance"); // relative, for values the buckets round

        QTest::newRow("one value") << std::vector<std::uint64_t>{42'000} << 0.004;
        QTest::newRow("small values, exact") << sequence(0, 255, 1) << 0.0;
        QTest::newRow("1 to 1000 us") << sequence(1'000, 1'000'000, 1'000) << 0.004;
        std::vector<std::uint64_t> twoPeaks(900, 30'000);
        twoPeaks.insert(twoPeaks.end(), 100, 5'000'000);
        QTest::newRow("two peaks, tail of 10%") << twoPeaks << 0.004;
        std::vector<std::uint64_t> tail(999, 50'000);
        tail.push_back(2'000'000'000);
        QTest::newRow("one outlier of 2 s") << tail << 0.004;
        std::mt19937_64 random(7);
        std::exponential_distribution<double> exponential(1.0 / 80'000);
        std::vector<std::uint64_t> spread;
        for (int i = 0; i < 20'000; ++i)
            spread.push_back(20'000 + static_cast<std::uint64_t>(exponential(random)));
        QTest::newRow("exponential above 20 us") << spread << 0.004;
    }

    void percentiles() {
        QFETCH(std::vector<std::uint64_t>, samples);
        QFETCH(double, tolerance);
        LatencyHistogram h;
        for (const std::uint64_t s : samples)
            h.record(s);
        QCOMPARE(h.count(), samples.size());
        QCOMPARE(h.min(), *std::min_element(samples.begin(), samples.end()));
        QCOMPARE(h.max(), *std::max_element(samples.begin(), samples.end()));
        double sum = 0;
        for (const std::uint64_t s : samples)
            sum += static_cast<double>(s);
        const double mean = sum / static_cast<double>(samples.size());
        double squares = 0;
        for (const std::uint64_t s : samples)
            squares += (static_cast<double>(s) - mean) * (static_cast<double>(s) - mean);
        QVERIFY(std::abs(h.mean() - mean) <= 1e-9 * mean + 1e-9);
        const double stddev = std::sqrt(squares / static_cast<double>(samples.size()));
        QVERIFY2(std::abs(h.stddev() - stddev) <= 1e-6 * stddev + 1e-6,
                 qPrintable(QStringLiteral("%1 %2").arg(h.stddev()).arg(stddev)));
        std::uint64_t previous = 0;
        for (const double fraction : {0.0, 0.25, 0.5, 0.9, 0.99, 0.999, 1.0}) {
            const auto exact = static_cast<double>(exactPercentile(samples, fraction));
            const auto read = static_cast<double>(h.percentile(fraction));
            QVERIFY2(std::abs(read - exact) <= tolerance * exact,
                     qPrintable(
                         QStringLiteral("p%1: %2, exactly %3").arg(fraction).arg(read).arg(exact)));
            QVERIFY(h.percentile(fraction) >= previous);
            previous = h.percentile(fraction);
        }
    }

    void bucketsCoverEveryValue() {
        // Each value falls in a bucket that holds it and is at most 1/128 of
        // its lower edge wide; the buckets follow each other without gaps.
        std::mt19937_64 random(11);
        for (int i = 0; i < 100'000; ++i) {
            const std::uint64_t v = random() >> (random() % 40 + 24);
            const int b = LatencyHistogram::bucketOf(v);
            QVERIFY(LatencyHistogram::bucketLow(b) <= v);
            QVERIFY(v <= LatencyHistogram::bucketHigh(b));
            const std::uint64_t low = LatencyHistogram::bucketLow(b);
            QVERIFY((LatencyHistogram::bucketHigh(b) - low) * 128 <=
                    std::max<std::uint64_t>(low, 1));
        }
        for (int b = 0; b + 1 < LatencyHistogram::BucketCount; ++b)
            QCOMPARE(LatencyHistogram::bucketHigh(b) + 1, LatencyHistogram::bucketLow(b + 1));
        // Beyond the last doubling, values are held by the last bucket.
        QCOMPARE(LatencyHistogram::bucketOf(UINT64_MAX), LatencyHistogram::BucketCount - 1);
        LatencyHistogram h;
        h.record(UINT64_MAX / 2);
        QCOMPARE(h.percentile(0.5), UINT64_MAX / 2);
    }

    void emptyHistogram() {
        const LatencyHistogram h;
        QCOMPARE(h.percentile(0.99), std::uint64_t(0));
        QCOMPARE(h.min(), std::uint64_t(0));
        QCOMPARE(h.stddev(), 0.0);
    }

    void recorderTimeline() {
        ScriptedClock clock;
        CountingProgress progress;
        RecordingPlan plan;
        plan.durationMs = 1000;
        SampleQueue samples;
        ExchangeRecorder recorder(clock, plan, &progress, &samples);
        recorder.begin();
        // Exchanges of 40 ms for 1.2 s, one time-out of 300 ms among them.
        std::uint64_t done = 0;
        for (int i = 0; i < 30; ++i) {
            clock.now += 40'000'000;
            if (i == 10) {
                clock.now += 260'000'000;
                recorder.timedOut();
                continue;
            }
            recorder.exchangeDone(i == 20 ? ReplyFault::Checksum : ReplyFault::None);
            ++done;
        }
        recorder.finish();
        QCOMPARE(recorder.latency().count(), done);
        samples.close();
        SampleQueue::Block* block = samples.takeFull();
        QVERIFY(block);
        // Every request: the exchanges, and the time-out with the time it waited.
        QCOMPARE(block->size, done + 1);
        QCOMPARE(block->first, std::uint64_t(1));
        QCOMPARE(block->samples[0].ns, std::uint64_t(40'000'000));
        QCOMPARE(block->samples[0].atNs, std::uint64_t(40'000'000));
        QCOMPARE(block->samples[0].status, std::uint8_t(0));
        const Sample& timeout = block->samples[10];
        QCOMPARE(timeout.status, Sample::TimedOut);
        QCOMPARE(timeout.ns, std::uint64_t(300'000'000));
        QCOMPARE(timeout.atNs, std::uint64_t(11 * 40'000'000 + 260'000'000));
        QCOMPARE(block->samples[20].status, std::uint8_t(ReplyFault::Checksum));
        QVERIFY(!samples.takeFull());
        QVERIFY(samples.drained());
        QCOMPARE(recorder.latency().max(), std::uint64_t(40'000'000));
        QCOMPARE(recorder.timeouts(), std::uint64_t(1));
        QCOMPARE(recorder.badReplies(), std::uint64_t(1));
        QCOMPARE(recorder.badReplies(ReplyFault::Checksum), std::uint64_t(1));
        QCOMPARE(recorder.elapsedNs(), std::uint64_t(30 * 40'000'000 + 260'000'000));
        // 1.46 s in steps of 100 ms: 15 steps, none lost; the time-out's
        // steps hold no exchange.
        const auto& steps = recorder.steps();
        QCOMPARE(steps.size(), std::size_t(15));
        std::uint64_t inSteps = 0;
        for (const std::uint32_t n : steps)
            inSteps += n;
        QCOMPARE(inSteps, done);
        QCOMPARE(steps[0], 2u); // at 40 and 80 ms
        QCOMPARE(steps[5], 0u); // 500-600 ms: the time-out
        const auto seconds = recorder.perSecond();
        QCOMPARE(seconds.size(), std::size_t(2));
        QCOMPARE(seconds[0] + seconds[1], done);
        // Progress at each 250 ms passed, with what was done by then.
        QCOMPARE(progress.elapsed.size(), std::size_t(5));
        for (std::size_t i = 0; i < progress.elapsed.size(); ++i) {
            QVERIFY(progress.elapsed[i] >= (i + 1) * 250'000'000);
            QVERIFY(progress.elapsed[i] < (i + 1) * 250'000'000 + 300'000'000);
        }
        QVERIFY(std::is_sorted(progress.exchanges.begin(), progress.exchanges.end()));
    }

    // Each interval holds what completed in it: an exchange that ends on a
    // boundary is the interval's that ends there, a time-out across boundaries leaves
    // empty intervals, and the run's end tells the last one as partial.
    void recorderIntervals() {
        ScriptedClock clock;
        RecordingPlan plan;
        plan.intervalNs = 100'000'000;
        KeptIntervals kept;
        ExchangeRecorder recorder(clock, plan, nullptr, nullptr, &kept);
        recorder.begin();
        for (int i = 0; i < 10; ++i) { // 10 ms each, the last at 100 ms
            clock.now += 10'000'000;
            recorder.exchangeDone();
        }
        clock.now += 40'000'000; // 140 ms: one slow reply, a bad one
        recorder.exchangeDone(ReplyFault::Checksum);
        clock.now += 250'000'000; // 390 ms: a time-out across two boundaries
        recorder.timedOut();
        clock.now += 5'000'000; // 395 ms: the last reply, and the run's end
        recorder.exchangeDone();
        recorder.finish();

        QCOMPARE(kept.all.size(), std::size_t(4));
        const IntervalFigures& first = kept.all[0];
        QCOMPARE(first.startNs, std::uint64_t(0));
        QCOMPARE(first.endNs, std::uint64_t(100'000'000));
        QCOMPARE(first.exchanges, std::uint64_t(10));
        QCOMPARE(first.maxNs, std::uint64_t(10'000'000));
        QCOMPARE(first.rate(), 100.0);
        QVERIFY(!first.partial);
        const IntervalFigures& second = kept.all[1];
        QCOMPARE(second.exchanges, std::uint64_t(1)); // at 140 ms
        QCOMPARE(second.badReplies, std::uint64_t(1));
        QCOMPARE(second.maxNs, std::uint64_t(40'000'000));
        QVERIFY(second.percentileNs(0.99) <= second.maxNs &&
                second.percentileNs(0.99) > 39'800'000);
        QCOMPARE(second.percentileNs(0.50), second.percentileNs(0.99));
        // Its one exchange, in the bucket of 40 ms.
        QCOMPARE(second.latency.count, std::uint64_t(1));
        QCOMPARE(second.latency.buckets.size(), std::size_t(1));
        QCOMPARE(second.latency.buckets[0].first, LatencyHistogram::bucketOf(40'000'000));
        const IntervalFigures& empty = kept.all[2];
        QCOMPARE(empty.exchanges, std::uint64_t(0));
        QCOMPARE(empty.timeouts, std::uint64_t(0));
        QCOMPARE(empty.maxNs, std::uint64_t(0));
        const IntervalFigures& last = kept.all[3];
        QCOMPARE(last.startNs, std::uint64_t(300'000'000));
        QCOMPARE(last.endNs, std::uint64_t(395'000'000));
        QCOMPARE(last.timeouts, std::uint64_t(1));
        QCOMPARE(last.exchanges, std::uint64_t(1));
        QCOMPARE(last.maxNs, std::uint64_t(5'000'000));
        QVERIFY(last.partial);
        std::uint64_t exchanges = 0;
        for (const IntervalFigures& f : kept.all)
            exchanges += f.exchanges;
        QCOMPARE(exchanges, recorder.latency().count());

        // A run that ends on a boundary has no partial interval.
        kept.all.clear();
        recorder.begin();
        clock.now += 100'000'000;
        recorder.exchangeDone();
        recorder.finish();
        QCOMPARE(kept.all.size(), std::size_t(1));
        QVERIFY(!kept.all[0].partial);
        QCOMPARE(kept.all[0].exchanges, std::uint64_t(1)); // on the boundary: the interval's
    }

    // Replies that one read brought carry one clock reading. When the first
    // of them ends the warm-up, the run begins at that reading, not at a
    // later one: else the next reply would come before the run's start,
    // which the measurement's wrap-safe counter takes for the end of its
    // time, and the run would end after one exchange.
    void warmUpEndsInABatchOfReplies() {
        ScriptedClock clock;
        RecordingPlan plan;
        plan.durationMs = 30'000;
        plan.warmupNs = 200'000'000;
        ExchangeRecorder recorder(clock, plan);
        EventTicks ticks(recorder);
        Measurement measurement(ticks, plan.durationMs);
        CheckedRule rule(recorder);
        rule.begin();
        measurement.BeginMeasure();
        clock.now += 300'000'500;               // past the warm-up, in the middle of a millisecond
        const std::uint64_t now = rule.nowNs(); // one reading for the read
        clock.now += 3'000'000;                 // the replies take time to handle
        QVERIFY(!AfterReply(measurement, rule,
                            rule.replyTakenAt(now, now - 1'000'000, ReplyFault::None, 0, 0)));
        QVERIFY(!AfterReply(measurement, rule,
                            rule.replyTakenAt(now, now - 1'000'000, ReplyFault::None, 0, 0)));
        QCOMPARE(recorder.latency().count(), std::uint64_t(1));
        QCOMPARE(recorder.recordedNs(), std::uint64_t(0));
        QVERIFY(!measurement.runIsOver(ticks.GetTickCount()));
    }

    // The warm-up's exchanges, slow ones here, are left out of every figure,
    // and the run's length starts after them, however the warm-up is given.
    void warmUp_data() {
        QTest::addColumn<std::uint64_t>("exchanges");
        QTest::addColumn<std::uint64_t>("ns");
        QTest::newRow("5 exchanges") << std::uint64_t(5) << std::uint64_t(0);
        QTest::newRow("50 ms") << std::uint64_t(0) << std::uint64_t(50'000'000);
    }

    void warmUp() {
        QFETCH(std::uint64_t, exchanges);
        QFETCH(std::uint64_t, ns);
        ScriptedClock clock;
        RecordingPlan plan;
        plan.durationMs = 100;
        plan.intervalNs = 50'000'000;
        plan.warmupExchanges = exchanges;
        plan.warmupNs = ns;
        KeptIntervals kept;
        SampleQueue samples;
        ExchangeRecorder recorder(clock, plan, nullptr, &samples, &kept);
        EventTicks ticks(recorder);
        Measurement measurement(ticks, plan.durationMs);
        CheckedRule rule(recorder);
        int done = 0;
        const auto end = MeasureClosedLoop(measurement, rule, [&] {
            clock.now += ++done <= 5 ? 10'000'000 : 2'000'000; // the first five slow
            return true;
        });
        recorder.finish();
        QVERIFY(end);
        QCOMPARE(end->kind, RunEnd::Kind::Finished);
        QCOMPARE(done, 5 + 50);
        QCOMPARE(measurement.state().Count, 50);
        QCOMPARE(measurement.state().Ticks, 100);
        QCOMPARE(recorder.latency().count(), std::uint64_t(50));
        QCOMPARE(recorder.latency().max(), std::uint64_t(2'000'000));
        QCOMPARE(recorder.recordedNs(), std::uint64_t(100'000'000));
        QCOMPARE(kept.all.size(), std::size_t(2));
        QCOMPARE(kept.all[0].exchanges + kept.all[1].exchanges, std::uint64_t(50));
        samples.close();
        std::uint64_t sampled = 0;
        while (SampleQueue::Block* block = samples.takeFull()) {
            sampled += block->size;
            QCOMPARE(block->samples[0].ns, std::uint64_t(2'000'000));
            samples.giveBack(block);
        }
        QCOMPARE(sampled, std::uint64_t(50));
    }

    // Telling an interval takes time of its own (a line written, a file
    // replaced); the next exchange's response time does not hold it.
    void slowIntervalSinks() {
        ScriptedClock clock;
        RecordingPlan plan;
        plan.intervalNs = 100'000'000;
        class SlowSink final : public IntervalSink {
        public:
            explicit SlowSink(ScriptedClock& clock) : m_clock(clock) {}
            void intervalEnded(const IntervalFigures&, const ExchangeRecorder&) override {
                m_clock.now += 30'000'000;
            }

        private:
            ScriptedClock& m_clock;
        } sink(clock);
        CountingProgress progress;
        ExchangeRecorder recorder(clock, plan, &progress, nullptr, &sink);
        recorder.begin();
        for (int i = 0; i < 50; ++i) {
            clock.now += 10'000'000;
            recorder.exchangeDone();
        }
        QCOMPARE(recorder.latency().max(), std::uint64_t(10'000'000));
        QCOMPARE(recorder.latency().count(), std::uint64_t(50));
    }

    // A recorded run reads the clock once an exchange: its counter is the
    // recorder's last reading, from the run's first request on, so that the
    // end rule and the response times see the same instants.
    void runOnTheRecordersClock() {
        ScriptedClock clock;
        clock.now = 7'000'400'000; // not on a millisecond
        RecordingPlan plan;
        plan.durationMs = 100;
        ExchangeRecorder recorder(clock, plan);
        EventTicks ticks(recorder);
        Measurement measurement(ticks, plan.durationMs);
        CheckedRule rule(recorder);
        const auto end = MeasureClosedLoop(measurement, rule, [&] {
            clock.now += 3'000'000;
            return true;
        });
        QVERIFY(end);
        QCOMPARE(end->kind, RunEnd::Kind::Finished);
        QCOMPARE(measurement.state().Count, 34); // 34 x 3 ms: the first at or past 100 ms
        QCOMPARE(measurement.state().Ticks, 102);
        QCOMPARE(recorder.latency().count(), std::uint64_t(34));
        QCOMPARE(recorder.latency().min(), std::uint64_t(3'000'000));
        QCOMPARE(recorder.recordedNs(), std::uint64_t(102'000'000));
    }

    // The loop never waits for the writer: with no block given back, the
    // samples beyond the queue's blocks are left out and counted, and the
    // first block after the gap says where it starts; with the blocks given
    // back, none is lost, however long the run.
    void sampleQueueBounded_data() {
        QTest::addColumn<bool>("writer");
        QTest::newRow("a writer that keeps up") << true;
        QTest::newRow("no writer") << false;
    }

    void sampleQueueBounded() {
        QFETCH(bool, writer);
        SampleQueue queue;
        const std::uint64_t room = SampleQueue::Blocks * SampleQueue::BlockSamples;
        const std::uint64_t pushed = 3 * room + 5;
        std::uint64_t written = 0;
        std::uint64_t expectedNext = 1;
        bool inOrder = true;
        const auto drain = [&] {
            while (SampleQueue::Block* block = queue.takeFull()) {
                inOrder = inOrder && block->first == expectedNext &&
                          block->samples[0].ns == block->first * 10;
                expectedNext = block->first + block->size;
                written += block->size;
                queue.giveBack(block);
            }
        };
        for (std::uint64_t i = 1; i <= pushed; ++i) {
            queue.push({i, i * 10, 0});
            if (writer && i % SampleQueue::BlockSamples == 0)
                drain();
        }
        queue.close();
        if (!writer) {
            // The blocks that were filled, then a gap: the rest found no room.
            QCOMPARE(queue.lost(), pushed - room);
            drain();
            QCOMPARE(written, room);
            QVERIFY(inOrder);
            return;
        }
        drain();
        QCOMPARE(queue.lost(), std::uint64_t(0));
        QCOMPARE(written, pushed);
        QVERIFY(inOrder);
        QVERIFY(queue.drained());
    }

    void recorderErrorLimit() {
        ScriptedClock clock;
        RecordingPlan plan;
        plan.maxErrors = 3;
        ExchangeRecorder recorder(clock, plan);
        recorder.begin();
        recorder.timedOut();
        recorder.exchangeDone(ReplyFault::Start);
        QVERIFY(!recorder.errorsReached());
        recorder.exchangeDone();
        QVERIFY(!recorder.errorsReached());
        recorder.exchangeDone(ReplyFault::Length);
        QVERIFY(recorder.errorsReached());
        // A second run starts from nothing.
        recorder.begin();
        QVERIFY(!recorder.errorsReached());
        QCOMPARE(recorder.latency().count(), std::uint64_t(0));

        RecordingPlan never;
        ExchangeRecorder unlimited(clock, never);
        unlimited.begin();
        for (int i = 0; i < 100; ++i)
            unlimited.timedOut();
        QVERIFY(!unlimited.errorsReached());
    }

    // Runs side by side, each with a share of the parts, add up to the run
    // one recorder would have made of them all: counts, kinds, every
    // percentile (from the summed histogram), each part's tally and
    // outages where the part is in the whole; and their errors count
    // toward one limit.
    void sharesAddUpToOneRun() {
        ScriptedClock clock;
        RecordingPlan plan;
        plan.maxErrors = 4;
        ExchangeRecorder whole(clock, plan);
        ExchangeRecorder first(clock, plan);
        ExchangeRecorder second(clock, plan);
        std::atomic<std::uint64_t> errors{0};
        first.shareErrors(errors);
        second.shareErrors(errors);
        whole.setParts(3);
        first.setParts(1);  // the whole's part 0, device 0
        second.setParts(2); // its parts 1 and 2, devices 1 and 2
        whole.begin();
        first.begin();
        second.begin();
        std::mt19937_64 random(7);
        for (int i = 0; i < 3000; ++i) {
            const std::size_t part = random() % 3;
            clock.now += 1000 + random() % 900'000;
            const ReplyFault fault = i % 997 == 0 ? ReplyFault::Exception : ReplyFault::None;
            const std::uint64_t sent = clock.now - (1000 + random() % 5'000'000);
            whole.replyAt(clock.now, sent, fault, 2, part);
            if (part == 0)
                first.replyAt(clock.now, sent, fault, 2, 0);
            else
                second.replyAt(clock.now, sent, fault, 2, part - 1);
        }
        whole.timedOutAt(clock.now, clock.now - 1000, 2);
        second.timedOutAt(clock.now, clock.now - 1000, 1);
        whole.deviceLost(2, 2, 1);
        second.deviceLost(1, 1, 1);
        clock.now += 50'000'000;
        whole.deviceBack(2, 1);
        second.deviceBack(1, 1);
        whole.finish();
        first.finish();
        second.finish();
        // 4 exceptions and a time-out, past the limit, counted by both.
        QCOMPARE(errors.load(), std::uint64_t(5));
        QVERIFY(first.errorsReached() && second.errorsReached());

        ExchangeRecorder sum(clock, plan);
        sum.setParts(3);
        sum.setSum({{&first, 0, 0}, {&second, 1, 1}});
        QVERIFY(sum.begun());
        QCOMPARE(sum.tally().exchanges(), whole.tally().exchanges());
        QCOMPARE(sum.timeouts(), whole.timeouts());
        QCOMPARE(sum.exceptions(2), whole.exceptions(2));
        for (const double q : {0.0, 0.5, 0.9, 0.99, 0.999, 1.0})
            QCOMPARE(sum.latency().percentile(q), whole.latency().percentile(q));
        QCOMPARE(sum.latency().sum(), whole.latency().sum());
        QCOMPARE(sum.latency().stddev(), whole.latency().stddev());
        for (std::size_t p = 0; p < 3; ++p) {
            QCOMPARE(sum.partTally(p).exchanges(), whole.partTally(p).exchanges());
            QCOMPARE(sum.partTally(p).latency().percentile(0.99),
                     whole.partTally(p).latency().percentile(0.99));
            QCOMPARE(sum.partTally(p).timeouts(), whole.partTally(p).timeouts());
            QCOMPARE(sum.partOutages(p).count, whole.partOutages(p).count);
        }
        QCOMPARE(sum.outages().count, std::uint64_t(1));
        QCOMPARE(sum.outages().spans.at(0).device, std::size_t(2));
        QCOMPARE(sum.outages().totalNs, whole.outages().totalNs);
        QCOMPARE(sum.steps(), whole.steps());
        QCOMPARE(sum.elapsedNs(), whole.elapsedNs());
        // The sum is the runs' end: nothing of its own is recorded after.
        clock.now += 1'000'000'000;
        sum.finish();
        QCOMPARE(sum.elapsedNs(), whole.elapsedNs());
    }

    void serialReplies_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("address");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<ReplyFault>("fault");
        const int ascii = int(SerialProtocol::Ascii);
        const int rtu = int(SerialProtocol::ModbusRtu);
        QTest::newRow("ascii good") << ascii << 1 << QByteArray("!01A5F0\r") << ReplyFault::None;
        QTest::newRow("ascii address 123")
            << ascii << 123 << QByteArray("!123A5F0\r") << ReplyFault::None;
        QTest::newRow("ascii start") << ascii << 1 << QByteArray("?01A5F0\r") << ReplyFault::Start;
        QTest::newRow("ascii other module")
            << ascii << 1 << QByteArray("!02A5F0\r") << ReplyFault::Address;
        QTest::newRow("ascii terminator")
            << ascii << 1 << QByteArray("!01A5F0\n") << ReplyFault::Terminator;
        QTest::newRow("ascii twice")
            << ascii << 1 << QByteArray("!01A5F0\r!01A5F0\r") << ReplyFault::Length;
        QTest::newRow("ascii too short")
            << ascii << 1 << QByteArray("!01A5\r") << ReplyFault::Length;
        const QByteArray good = WithModbusCrc(bytes({1, 2, 1, 0x5A}));
        QTest::newRow("rtu good") << rtu << 1 << good << ReplyFault::None;
        QTest::newRow("rtu template") << rtu << 1 << ModbusRtuFrames().reply << ReplyFault::None;
        QByteArray corrupt = good;
        corrupt[3] = 0x5B;
        QTest::newRow("rtu crc") << rtu << 1 << corrupt << ReplyFault::Checksum;
        QTest::newRow("rtu other unit")
            << rtu << 1 << WithModbusCrc(bytes({2, 2, 1, 0})) << ReplyFault::Address;
        QTest::newRow("rtu exception")
            << rtu << 1 << WithModbusCrc(bytes({1, 0x82, 2})) << ReplyFault::Exception;
        QTest::newRow("rtu other function")
            << rtu << 1 << WithModbusCrc(bytes({1, 0x01, 1, 0})) << ReplyFault::Function;
        QTest::newRow("rtu byte count")
            << rtu << 1 << WithModbusCrc(bytes({1, 0x02, 2, 0})) << ReplyFault::ByteCount;
        QTest::newRow("rtu surplus")
            << rtu << 1 << good + QByteArray(1, '\0') << ReplyFault::Length;
    }

    void serialReplies() {
        QFETCH(int, protocol);
        QFETCH(int, address);
        QFETCH(QByteArray, reply);
        QFETCH(ReplyFault, fault);
        SerialRun run;
        run.protocol = SerialProtocol(protocol);
        run.address = static_cast<std::int16_t>(address);
        QCOMPARE(CheckSerialReply(FramesOf(run), reply), fault);
    }

    void tcpReplies_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<QByteArray>("lateIds");
        QTest::addColumn<TcpReplyScan::Kind>("kind");
        QTest::addColumn<int>("length");
        QTest::addColumn<ReplyFault>("fault");
        using K = TcpReplyScan::Kind;
        // The request waiting for its reply has the identifier 07 00.
        const QByteArray reply = bytes({7, 0, 0, 0, 0, 4, 1, 2, 1, 0x33});
        const QByteArray late = bytes({6, 0, 0, 0, 0, 4, 1, 2, 1, 0x33});
        const QByteArray none;
        const QByteArray six = bytes({6, 0});
        QTest::newRow("good") << reply << none << K::Reply << 10 << ReplyFault::None;
        QTest::newRow("header only")
            << reply.first(6) << none << K::NeedMore << 0 << ReplyFault::None;
        QTest::newRow("nine bytes")
            << reply.first(9) << none << K::NeedMore << 0 << ReplyFault::None;
        QTest::newRow("late reply") << late + reply << six << K::Late << 10 << ReplyFault::None;
        QTest::newRow("unknown identifier") << late << none << K::Stray << 10 << ReplyFault::None;
        QTest::newRow("other protocol") << bytes({7, 0, 0, 1, 0, 4, 1, 2, 1, 0}) << none << K::Reply
                                        << 10 << ReplyFault::Header;
        QTest::newRow("length beyond a PDU")
            << bytes({7, 0, 0, 0, 0x40, 0, 1, 2}) << none << K::Reply << 8 << ReplyFault::Header;
        QTest::newRow("other unit")
            << bytes({7, 0, 0, 0, 0, 4, 9, 2, 1, 0}) << none << K::Reply << 10 << ReplyFault::Unit;
        QTest::newRow("exception") << bytes({7, 0, 0, 0, 0, 3, 1, 0x82, 2}) << none << K::Reply << 9
                                   << ReplyFault::Exception;
        QTest::newRow("other function") << bytes({7, 0, 0, 0, 0, 4, 1, 1, 1, 0}) << none << K::Reply
                                        << 10 << ReplyFault::Function;
        QTest::newRow("longer frame") << bytes({7, 0, 0, 0, 0, 5, 1, 2, 2, 0, 0}) << none
                                      << K::Reply << 11 << ReplyFault::ByteCount;
    }

    void tcpReplies() {
        QFETCH(QByteArray, received);
        QFETCH(QByteArray, lateIds);
        QFETCH(TcpReplyScan::Kind, kind);
        QFETCH(int, length);
        QFETCH(ReplyFault, fault);
        QByteArray request = ModbusTcpRequest();
        SetTransactionId(request, 7);
        LateRequests late;
        for (qsizetype i = 0; i + 1 < lateIds.size(); i += 2)
            late.add(QByteArrayView(lateIds).sliced(i, 2));
        const TcpReplyScan scan = ScanModbusTcpReply(received, request, ModbusRequest(), late);
        QCOMPARE(scan.kind, kind);
        QCOMPARE(scan.length, qsizetype(length));
        QCOMPARE(scan.fault, fault);
    }

    // Every request that timed out stays known, however many did at once,
    // until its reply comes or its identifier goes to a new request: a late
    // reply is never taken for a stray, nor a stray for a late one.
    void lateRequestsAreKnownUntilAnsweredOrReused() {
        LateRequests late;
        const auto frame = [](int id) {
            QByteArray f = ModbusTcpRequest();
            SetTransactionId(f, id);
            return f;
        };
        QVERIFY(!late.contains(frame(0)));
        for (int id = 0; id < 65536; id += 3)
            late.add(frame(id));
        for (int id : {0, 3, 300, 65535})
            QVERIFY2(late.contains(frame(id)), qPrintable(QString::number(id)));
        for (int id : {1, 2, 301, 65534})
            QVERIFY2(!late.contains(frame(id)), qPrintable(QString::number(id)));
        late.answered(frame(300));
        QVERIFY(!late.contains(frame(300)));
        QVERIFY(late.contains(frame(303)));
        late.reuse(frame(3));
        QVERIFY(!late.contains(frame(3)));
        late.clear();
        QVERIFY(!late.contains(frame(0)));
    }

    void lineLimits_data() {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<int>("baud");
        QTest::addColumn<double>("limit");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("stopBits");
        QTest::addColumn<int>("units");
        // ASCII: 5 + 8 bytes; RTU: 8 + 6 bytes and 3.5 characters of silence.
        QTest::newRow("ascii 9600") << int(SerialProtocol::Ascii) << 9600 << 9600.0 / 130 << 8
                                    << int(SerialParity::None) << 1 << 1;
        QTest::newRow("ascii 115200") << int(SerialProtocol::Ascii) << 115200 << 115200.0 / 130 << 8
                                      << int(SerialParity::None) << 1 << 1;
        QTest::newRow("rtu 9600") << int(SerialProtocol::ModbusRtu) << 9600 << 9600.0 / 175 << 8
                                  << int(SerialParity::None) << 1 << 1;
        QTest::newRow("rtu 115200, 1.75 ms")
            << int(SerialProtocol::ModbusRtu) << 115200 << 1.0 / (140.0 / 115200 + 0.00175) << 8
            << int(SerialParity::None) << 1 << 1;
        // Other framings: 11 bits a character at 8E1 and 8N2, 10 at 7E1;
        // the silence is of 3.5 such characters.
        QTest::newRow("rtu 9600 8E1") << int(SerialProtocol::ModbusRtu) << 9600 << 9600.0 / 192.5
                                      << 8 << int(SerialParity::Even) << 1 << 1;
        QTest::newRow("ascii 9600 7E1") << int(SerialProtocol::Ascii) << 9600 << 9600.0 / 130 << 7
                                        << int(SerialParity::Even) << 1 << 1;
        QTest::newRow("ascii 1200 8N2") << int(SerialProtocol::Ascii) << 1200 << 1200.0 / 143 << 8
                                        << int(SerialParity::None) << 2 << 1;
        QTest::newRow("rtu 921600 8O1, 1.75 ms")
            << int(SerialProtocol::ModbusRtu) << 921600 << 1.0 / (154.0 / 921600 + 0.00175) << 8
            << int(SerialParity::Odd) << 1 << 1;
        // A bus: the master keeps a silence before each request too; ASCII
        // has none.
        QTest::newRow("rtu bus of 4 at 9600")
            << int(SerialProtocol::ModbusRtu) << 9600 << 9600.0 / 210 << 8
            << int(SerialParity::None) << 1 << 4;
        QTest::newRow("rtu bus of 2 at 9600 8E1")
            << int(SerialProtocol::ModbusRtu) << 9600 << 9600.0 / 231 << 8
            << int(SerialParity::Even) << 1 << 2;
        QTest::newRow("rtu bus of 3 at 115200, 1.75 ms twice")
            << int(SerialProtocol::ModbusRtu) << 115200 << 1.0 / (140.0 / 115200 + 0.0035) << 8
            << int(SerialParity::None) << 1 << 3;
        QTest::newRow("ascii bus of 3 at 9600")
            << int(SerialProtocol::Ascii) << 9600 << 9600.0 / 130 << 8 << int(SerialParity::None)
            << 1 << 3;
    }

    void lineLimits() {
        QFETCH(int, protocol);
        QFETCH(int, baud);
        QFETCH(double, limit);
        QFETCH(int, dataBits);
        QFETCH(int, parity);
        QFETCH(int, stopBits);
        QFETCH(int, units);
        SerialRun run;
        for (int unit = 1; unit <= units && units > 1; ++unit)
            run.units.push_back(static_cast<std::uint8_t>(unit));
        run.protocol = SerialProtocol(protocol);
        run.baud = baud;
        run.framing = SerialFraming{dataBits, SerialParity(parity), stopBits};
        QVERIFY(std::abs(SerialLineLimit(run) - limit) < 1e-9 * limit);
    }
};

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
