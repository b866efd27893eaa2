// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExchangeTally.h"
#include "IntervalFigures.h"
#include "LatencyHistogram.h"
#include "OutageLog.h"
#include "ReplyFault.h"
#include "SampleQueue.h"
#include "Ticks.h"
#include "platform/TickCounter.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// What a recorded run is asked for beyond the window's test.
struct RecordingPlan {
    std::int32_t durationMs = MeasureWindowMs;
    // A reply not complete this long after its request is a time-out; 0:
    // wait for every reply as long as it takes.
    std::int32_t timeoutMs = 0;
    // The run ends early once this many time-outs and bad replies were
    // counted; 0: never.
    std::int32_t maxErrors = 0;
    // The run's figures are also told each interval of this length; 0: none.
    std::uint64_t intervalNs = 0;
    // A run that reconnects gives the device up after this many time-outs
    // in a row; 0: never.
    std::int32_t timeoutsInARow = 0;
    // The exchanges made first, or the time they take (one of the two),
    // left out of every figure; 0: none.
    std::uint64_t warmupExchanges = 0;
    std::uint64_t warmupNs = 0;
    // Each link polls its parts once in each period of this length, its
    // requests back to back, then waits for the next period; 0: flat out.
    std::uint64_t pollIntervalNs = 0;
    // An open loop: each link sends a request every so long, whether its
    // replies are in or not, as far as its slots allow; 0: none.
    std::uint64_t sendIntervalNs = 0;
};

// How an open loop kept its schedule: how late each request went that found
// a free slot at its time, the requests held back because every slot was
// out when their time came, and the response times counted from when each
// request was meant to go (which a stalled closed loop would hide).
struct ScheduleFigures {
    LatencyHistogram sendError;
    std::uint64_t heldBack = 0;
    LatencyHistogram corrected;
    void add(const ScheduleFigures& other) {
        sendError.add(other.sendError);
        heldBack += other.heldBack;
        corrected.add(other.corrected);
    }
};

// How a paced run kept its pace: its polls (a link's requests to all its
// parts, begun on a period's start), and those that began late because
// the last poll's replies came after it.
struct PaceFigures {
    std::uint64_t polls = 0;
    std::uint64_t late = 0;
    std::uint64_t longestLateNs = 0;
    void add(const PaceFigures& other) {
        polls += other.polls;
        late += other.late;
        longestLateNs = std::max(longestLateNs, other.longestLateNs);
    }
};

// Told how a recorded run goes, about four times a second.
class RunProgress {
public:
    virtual ~RunProgress() = default;
    virtual void progress(std::uint64_t elapsedNs, std::uint64_t exchanges) = 0;
};

// The response time of every exchange of a run, its time-outs and bad
// replies, and the exchanges in each 100 ms of it. A run's exchanges follow
// each other back to back, so one clock read per exchange gives both the end
// of one and the start of the next: the response time runs from the request
// written to the whole reply taken. Recording allocates nothing; each
// response time may also go to a sample queue, for a writer to write out.
class ExchangeRecorder {
public:
    static constexpr std::uint64_t StepNs = 100'000'000;     // the timeline's step
    static constexpr std::uint64_t ProgressNs = 250'000'000; // between progress reports

    ExchangeRecorder(NanoClock& clock, const RecordingPlan& plan, RunProgress* progress = nullptr,
                     SampleQueue* samples = nullptr, IntervalSink* intervals = nullptr);

    const RecordingPlan& plan() const { return m_plan; }

    // The run starts: its first request goes out now. After suspend(), it
    // goes on instead: the outage ends, the figures stay.
    void begin();
    // In the warm-up: what is recorded now is dropped when it ends.
    bool warmingUp() const { return m_warmingUp; }
    // Once the warm-up's exchanges and time have passed (after an exchange
    // done): drops what it recorded, the run's figures begin now, true.
    bool endWarmUpWhenDone();
    // The device is lost now: what follows until the next begin() is an
    // outage, and no exchange spans it.
    void suspend();
    // Time passes with no exchange (an outage): it is the last event now,
    // and the steps and intervals passed are told.
    void passTime() {
        const std::uint64_t now = m_last = m_clock.nowNs();
        // A warm-up's time that passed while every device was lost is over:
        // what is measured begins, those devices down from its start.
        if (m_warmingUp && m_suspended && m_plan.warmupExchanges == 0 &&
            now - m_start >= m_plan.warmupNs) {
            restart(false, now);
            return;
        }
        if (now >= m_nextMark)
            passMarks(now);
    }
    // A run of `count` parts (a bus's modules, targets, a gateway's units):
    // each exchange is also counted in its part's tally, each outage in its
    // part's; one part's tally is the run's. None: the run is its one part.
    // Before the run.
    void setParts(std::size_t count) {
        m_parts.assign(count > 1 ? count : 0, ExchangeTally());
        m_partOutages.assign(count, OutageLog());
    }
    std::size_t parts() const { return m_partOutages.size(); }
    const ExchangeTally& partTally(std::size_t part) const {
        return m_parts.empty() ? m_tally : m_parts[part];
    }
    const Outages& partOutages(std::size_t part) const { return m_partOutages[part].outages(); }
    // The part's device is lost now.
    bool partDown(std::size_t part) const { return m_partOutages[part].down(); }

    // A device of a run of several (a target, and `count` parts behind it
    // from `first`) is lost while the others go on: an outage of those
    // parts and one of the run's, until it is back. The run's time goes on.
    void deviceLost(std::size_t device, std::size_t first, std::size_t count);
    void deviceTryFailed(std::size_t first, std::size_t count);
    void deviceBack(std::size_t first, std::size_t count);
    bool deviceDown(std::size_t first) const { return m_partOutages[first].down(); }
    // The outage of the device under way: since when (ns from the run's
    // start), and how many tries to reach it again failed. An outage still
    // under way at the run's end ends with it (finish).
    const OutageLog& deviceOutage(std::size_t first) const { return m_partOutages[first]; }

    // The current exchange's whole reply was taken; `fault` says what is
    // wrong with it, if anything; `part`, the module of a bus it came from.
    void exchangeDone(ReplyFault fault = ReplyFault::None, std::uint8_t exceptionCode = 0,
                      std::size_t part = 0) {
        const std::uint64_t now = m_clock.nowNs();
        const std::uint64_t ns = now - m_last;
        record(now, ns, fault, exceptionCode);
        if (!m_parts.empty())
            m_parts[part].reply(now, ns, fault, exceptionCode);
    }
    // The kernel's time of the reply recorded next (replyAt), from its
    // request leaving to its arrival at the socket, beside the run's own,
    // `ns`: both go to histograms of their own, and so does what lies
    // between them, the client's share.
    void kernelTime(std::uint64_t ns, std::uint64_t kernelNs) {
        m_kernelLatency.record(kernelNs);
        m_clientShare.record(ns > kernelNs ? ns - kernelNs : 0);
    }
    // A poll began, `lateNs` after its period's start (0: on time).
    void polled(std::uint64_t lateNs) {
        ++m_pace.polls;
        if (lateNs > 0) {
            ++m_pace.late;
            m_pace.longestLateNs = std::max(m_pace.longestLateNs, lateNs);
        }
    }
    const PaceFigures& pace() const { return m_pace; }
    // An open loop's request went, `lateNs` after its time; held back, or
    // on time but for the timer's own lateness.
    void sentOnSchedule(std::uint64_t lateNs, bool heldBack) {
        if (heldBack)
            ++m_schedule.heldBack;
        else
            m_schedule.sendError.record(lateNs);
    }
    // The reply recorded next came `ns` after its request's time.
    void correctedTime(std::uint64_t ns) { m_schedule.corrected.record(ns); }
    const ScheduleFigures& schedule() const { return m_schedule; }
    // The current exchange timed out; the next request goes out now.
    void timedOut(std::size_t part = 0) { timedOutAt(m_clock.nowNs(), m_last, part); }

    // Exchanges that overlap, several requests being out at once: the
    // clock is read once (nowNs) for all that one read brought, and each
    // reply or time-out is recorded with the time its own request went out.
    std::uint64_t nowNs() { return m_clock.nowNs(); }
    void replyAt(std::uint64_t now, std::uint64_t sentNs, ReplyFault fault,
                 std::uint8_t exceptionCode, std::size_t part = 0) {
        record(now, now - sentNs, fault, exceptionCode);
        if (!m_parts.empty())
            m_parts[part].reply(now, now - sentNs, fault, exceptionCode);
    }
    void timedOutAt(std::uint64_t now, std::uint64_t sentNs, std::size_t part = 0);
    // A reply to a request that had timed out, or a frame that answered
    // none (ExchangeTally): counted, and no event of the run's time.
    void lateReply(std::size_t part = 0) {
        m_tally.lateReply();
        if (!m_parts.empty())
            m_parts[part].lateReply();
    }
    // A try to reach the lost device again failed.
    void reconnectFailed() { m_outage.tryFailed(); }
    // Requests that were out when their connection or line was lost.
    void requestsLost(std::uint64_t n, std::size_t part = 0) {
        m_tally.requestsLost(n);
        if (!m_parts.empty())
            m_parts[part].requestsLost(n);
    }
    void strayReply(std::size_t part = 0) {
        m_tally.strayReply();
        if (!m_parts.empty())
            m_parts[part].strayReply();
    }
    bool silent() const {
        return m_plan.timeoutsInARow > 0 &&
               m_timeoutsInARow >= static_cast<std::uint64_t>(m_plan.timeoutsInARow);
    }
    bool errorsReached() const {
        if (m_plan.maxErrors <= 0)
            return false;
        const std::uint64_t errors = m_sharedErrors
                                         ? m_sharedErrors->load(std::memory_order_relaxed)
                                         : m_tally.timeouts() + m_tally.badReplies();
        return errors >= std::uint64_t(m_plan.maxErrors);
    }
    // The run ends now: the time of its last event is taken, an outage
    // under way ends, and an interval begun is told, as a partial one when
    // its length has not passed.
    void finish();

    // Set to end a run from outside, a signal handler included.
    std::atomic<bool>& stopFlag() { return m_stop.flag; }
    bool stopRequested() const { return m_stop.flag.load(std::memory_order_relaxed); }

    // Runs side by side (event loops of one run, each with a share of its
    // parts): `errors` counts the time-outs and bad replies of them all, so
    // that the error limit holds for their sum. Before the run.
    void shareErrors(std::atomic<std::uint64_t>& errors) { m_sharedErrors = &errors; }
    // A copy of the figures so far, told nothing and telling nothing, for
    // another thread to add up.
    std::unique_ptr<ExchangeRecorder> snapshot() const;
    // One run's share of a run measured in shares: what it recorded, its
    // parts from `firstPart` and its devices from `firstDevice` of the
    // whole.
    struct Share {
        const ExchangeRecorder* run = nullptr;
        std::size_t firstPart = 0;
        std::size_t firstDevice = 0;
    };
    // The figures become the sum of the shares' (whose parts together are
    // this run's): counts and histograms add, the parts' are placed. The
    // shares begin within a few ms of each other (as their connections
    // stand), and each one's times (steps, outages) count from its own
    // start as from the run's, the first share's. Such a run records
    // nothing itself, and its end (finish) is theirs.
    void setSum(const std::vector<Share>& shares);
    // What a run of shares tells its outputs: an interval of the sum, the
    // progress of them all.
    void tellInterval(const IntervalFigures& figures) {
        if (m_intervals)
            m_intervals->intervalEnded(figures, *this);
    }
    void tellProgress(std::uint64_t elapsedNs, std::uint64_t exchanges) {
        if (m_progress)
            m_progress->progress(elapsedNs, exchanges);
    }

    bool begun() const { return m_begun; }
    const LatencyHistogram& latency() const { return m_tally.latency(); }
    // The kernel's response times, of the replies it stamped, and the
    // client's share of each of those.
    const LatencyHistogram& kernelLatency() const { return m_kernelLatency; }
    const LatencyHistogram& clientShare() const { return m_clientShare; }
    const ExchangeTally& tally() const { return m_tally; }
    // Exchanges completed in each 100 ms step of the run.
    const std::vector<std::uint32_t>& steps() const { return m_timeline; }
    // Exchanges completed in each second of the run.
    std::vector<std::uint64_t> perSecond() const;
    std::uint64_t timeouts() const { return m_tally.timeouts(); }
    const Outages& outages() const { return m_outages; }
    std::uint64_t badReplies() const { return m_tally.badReplies(); }
    std::uint64_t badReplies(ReplyFault fault) const { return m_tally.badReplies(fault); }
    // Modbus exception replies with that exception code.
    std::uint64_t exceptions(std::uint8_t code) const { return m_tally.exceptions(code); }
    std::uint64_t elapsedNs() const { return m_end - m_start; }
    // From the first request to the last reply or time-out: the span the
    // timeline covers.
    std::uint64_t recordedNs() const { return m_last - m_start; }
    // Whether it measures now: begun, and its device not lost (nor, once
    // the run is over, lost when it ended).
    bool up() const { return m_begun && !m_suspended && !m_endedDown; }
    // How long ago its last good reply came; nothing before the first.
    // How long ago the clock read `at` (a part's last good reply,
    // ExchangeTally::lastGoodAt); none for 0, never.
    std::optional<std::uint64_t> sinceNs(std::uint64_t at) const {
        if (at == 0)
            return std::nullopt;
        return m_clock.nowNs() - at;
    }
    std::optional<std::uint64_t> sinceLastGoodNs() const {
        if (!m_begun || m_lastGood < m_start || m_lastGood == 0)
            return std::nullopt;
        return m_clock.nowNs() - m_lastGood;
    }
    // The clock's reading at the run's start, its last reply or time-out.
    std::uint64_t lastEventNs() const { return m_last; }

private:
    ExchangeRecorder(const ExchangeRecorder&) = default; // snapshot()
    // A reply taken at `now`, `ns` after its request went out.
    void record(std::uint64_t now, std::uint64_t ns, ReplyFault fault, std::uint8_t exceptionCode) {
        m_last = now;
        if (now >= m_nextMark) // the exchange belongs to the step and interval it ends in
            passMarks(now);
        m_tally.reply(now, ns, fault, exceptionCode);
        if (fault == ReplyFault::None)
            m_lastGood = now;
        else if (m_sharedErrors)
            m_sharedErrors->fetch_add(1, std::memory_order_relaxed);
        m_intervalMax = std::max(m_intervalMax, ns);
        m_timeoutsInARow = 0;
        if (m_samples && !m_warmingUp)
            m_samples->push({now - m_start, ns, static_cast<std::uint8_t>(fault)});
        ++m_timeline[m_step];
    }
    void passMarks(std::uint64_t now);
    // An interval holds what completes after its start, up to and with its
    // end: an event after the end closes it.
    // The run's figures begin afresh at `at`: the time of the event that
    // begins them, never a later reading, for replies read at once with that
    // one carry its time, and no event may come before the run's start (the
    // measurement's millisecond counter would take it for the end of time).
    void restart(bool warmingUp, std::uint64_t at);
    // True when an interval sink was told.
    bool passIntervals(std::uint64_t now);
    // The time down so far, the outages under way included.
    std::uint64_t downNs(std::uint64_t now) const;
    void endSuspension(std::uint64_t now, bool cameBack = true);
    void endInterval(std::uint64_t end, bool partial);
    std::uint64_t intervalMark() const {
        return m_nextInterval == UINT64_MAX ? UINT64_MAX : m_nextInterval + 1;
    }

    NanoClock& m_clock;
    RecordingPlan m_plan;
    RunProgress* m_progress;
    ExchangeTally m_tally;
    LatencyHistogram m_kernelLatency;
    LatencyHistogram m_clientShare;
    PaceFigures m_pace;
    ScheduleFigures m_schedule;
    std::vector<ExchangeTally> m_parts; // a bus's modules, a fleet's targets, each its own
    std::vector<OutageLog> m_partOutages;
    SampleQueue* m_samples;
    std::vector<std::uint32_t> m_timeline;
    std::size_t m_step = 0;
    std::uint64_t m_start = 0;
    std::uint64_t m_last = 0;
    std::uint64_t m_lastGood = 0; // the clock's reading at the last good reply
    std::uint64_t m_end = 0;
    std::uint64_t m_nextStep = 0;
    std::uint64_t m_nextProgress = 0;
    std::uint64_t m_nextMark = 0;
    // The interval under way: when it ends, and the figures at its start.
    IntervalSink* m_intervals;
    std::uint64_t m_nextInterval = 0;
    std::uint64_t m_intervalStart = 0;
    std::uint64_t m_intervalMax = 0;
    std::uint64_t m_timeoutsBefore = 0;
    std::uint64_t m_badBefore = 0;
    std::uint64_t m_downBefore = 0; // outage time ended before the interval began
    LatencyHistogram m_latencyBefore;
    // Copied as not asked: a copy's figures are not a run to stop.
    struct StopFlag {
        StopFlag() = default;
        StopFlag(const StopFlag&) {}
        std::atomic<bool> flag{false};
    } m_stop;
    std::atomic<std::uint64_t>* m_sharedErrors = nullptr;
    bool m_summed = false; // the sum of shares, which record for it
    bool m_begun = false;
    bool m_suspended = false;
    bool m_endedDown = false; // the run ended while its device was lost
    bool m_warmingUp = false;
    OutageLog m_outage;                   // the run's, while it is suspended
    Outages m_outages;                    // the run's, or its devices' in a run of several
    std::uint64_t m_devicesDown = 0;      // devices of a run of several lost now
    std::uint64_t m_devicesDownSince = 0; // the sum of when each was lost
    std::uint64_t m_timeoutsInARow = 0;
};
