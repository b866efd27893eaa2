// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExchangeRecorder.h"

#include <algorithm>

// Takes each event of a run at one clock reading and turns it into figures: tallies, latency
// histograms, a timeline of steps, outages and intervals. A run goes from begin(), through a
// warm-up if the plan has one, to finish(); suspend() and a second begin() bracket an outage.
// Event and outage offsets count from m_start, which restart() sets along with every other figure.
// Recording compares the time with m_nextMark alone, and passMarks() does the rest once a step, a
// progress report or an interval is due. A recorder filled by setSum() holds the figures of
// others, and its finish() does nothing.
ExchangeRecorder::ExchangeRecorder(NanoClock& clock, const RecordingPlan& plan,
                                   RunProgress* progress, SampleQueue* samples,
                                   IntervalSink* intervals)
    : m_clock(clock), m_plan(plan), m_progress(progress), m_samples(samples),
      m_intervals(intervals) {
    // Room for the run, and for the time-out that may end it late; a run of
    // more than an hour adds a step's room once in a long while.
    constexpr std::int64_t HourMs = 3'600'000;
    const auto stepMs = static_cast<std::int64_t>(StepNs / 1'000'000);
    const std::int64_t ms = std::min<std::int64_t>(HourMs, std::max(0, m_plan.durationMs)) +
                            std::max(0, m_plan.timeoutMs);
    // A run of 10,000 ms with a time-out of 1,000 ms reserves 11,000 / 100 + 2 = 112 steps.
    m_timeline.reserve(static_cast<std::size_t>(ms / stepMs + 2));
}

void ExchangeRecorder::suspend() {
    if (!m_begun || m_suspended)
        return;
    m_last = m_clock.nowNs();
    m_outage.lost(m_last - m_start);
    m_suspended = true;
}

std::uint64_t ExchangeRecorder::downNs(std::uint64_t now) const {
    const std::uint64_t at = now - m_start;
    // A run of devices counts theirs, one suspended for all of them too.
    if (!m_partOutages.empty())
        return m_outages.totalNs + (m_devicesDown * at - m_devicesDownSince);
    return m_outages.totalNs + m_outage.openNs(at);
}

void ExchangeRecorder::endSuspension(std::uint64_t now, bool cameBack) {
    const Outages::Span span = m_outage.back(now - m_start, cameBack);
    // A run of devices has their outages for its own.
    if (m_partOutages.empty())
        m_outages.add(span);
    m_suspended = false;
}

void ExchangeRecorder::deviceLost(std::size_t device, std::size_t first, std::size_t count) {
    // A device's parts go down and come back together, so its first part answers for them all. The
    // count is tested before the index, as a device without parts may have no valid `first`.
    if (!m_begun || count == 0 || m_partOutages[first].down())
        return;
    const std::uint64_t at = m_clock.nowNs() - m_start;
    for (std::size_t p = first; p < first + count; ++p)
        m_partOutages[p].lost(at, device);
    ++m_devicesDown;
    m_devicesDownSince += at;
}

void ExchangeRecorder::deviceTryFailed(std::size_t first, std::size_t count) {
    for (std::size_t p = first; p < first + count; ++p)
        m_partOutages[p].tryFailed();
}

void ExchangeRecorder::deviceBack(std::size_t first, std::size_t count) {
    if (count == 0 || !m_partOutages[first].down())
        return;
    const std::uint64_t at = m_clock.nowNs() - m_start;
    Outages::Span span;
    // Each part was lost at the same moment, so the last span stands for the device and the run
    // gets one outage, however many parts are behind it.
    for (std::size_t p = first; p < first + count; ++p)
        span = m_partOutages[p].back(at);
    m_outages.add(span);
    --m_devicesDown;
    // Takes out what this device added to the sum when it was lost; a device carried over from the
    // warm-up was entered at 0 and takes out 0.
    m_devicesDownSince -= span.startNs;
}

void ExchangeRecorder::begin() {
    if (m_suspended) {
        const std::uint64_t now = m_clock.nowNs();
        endSuspension(now);
        // The next response time counts from here; from the old m_last it would include the
        // outage.
        m_last = now;
        m_timeoutsInARow = 0;
        if (now >= m_nextMark)
            passMarks(now);
        return;
    }
    restart(m_plan.warmupExchanges > 0 || m_plan.warmupNs > 0, m_clock.nowNs());
}

bool ExchangeRecorder::endWarmUpWhenDone() {
    // A warm-up given in exchanges is judged by them alone, the time only when that count is 0.
    // Whether a warm-up is under way is not tested here, so ask warmingUp() first: a call during
    // the measured run could drop its figures.
    const bool done = m_plan.warmupExchanges ? m_tally.exchanges() >= m_plan.warmupExchanges
                                             : m_last - m_start >= m_plan.warmupNs;
    if (!done)
        return false;
    restart(false, m_last); // the reply that ended the warm-up
    return true;
}

void ExchangeRecorder::restart(bool warmingUp, std::uint64_t at) {
    m_warmingUp = warmingUp;
    m_tally.clear();
    m_kernelLatency.clear();
    m_clientShare.clear();
    m_pace = PaceFigures{};
    m_schedule = ScheduleFigures{};
    for (ExchangeTally& part : m_parts)
        part.clear();
    // A device still lost as the warm-up ends is down from the start of
    // what is measured.
    for (OutageLog& part : m_partOutages) {
        const bool down = part.down();
        const std::size_t device = part.device();
        part = OutageLog();
        if (down && !warmingUp)
            part.lost(0, device);
    }
    // A warm-up begins with no part marked lost, so the count must be 0 as well. Otherwise the
    // lost parts were entered again at 0 above: the count stays, and their starts sum to 0.
    if (warmingUp)
        m_devicesDown = 0;
    m_devicesDownSince = 0;
    m_outage = OutageLog();
    // One step must exist before the first reply, which is counted at m_timeline[m_step]; assign()
    // keeps the capacity reserved.
    m_timeline.assign(1, 0);
    m_step = 0;
    m_timeoutsInARow = 0;
    m_outages = Outages{};
    m_start = m_last = m_end = at;
    m_lastGood = 0;
    m_endedDown = false;
    m_nextStep = m_start + StepNs;
    m_nextProgress = m_start + ProgressNs;
    m_intervalStart = m_start;
    // The warm-up has no intervals: nothing it records is told.
    m_nextInterval = m_plan.intervalNs && !m_warmingUp ? m_start + m_plan.intervalNs : UINT64_MAX;
    m_intervalMax = 0;
    m_timeoutsBefore = m_badBefore = m_downBefore = 0;
    m_latencyBefore.clear();
    m_nextMark = std::min({m_nextStep, m_nextProgress, intervalMark()});
    m_begun = true;
}

void ExchangeRecorder::timedOutAt(std::uint64_t now, std::uint64_t sentNs, std::size_t part) {
    if (!m_parts.empty())
        m_parts[part].timedOut();
    if (m_samples && !m_warmingUp)
        m_samples->push({now - m_start, now - sentNs, Sample::TimedOut});
    m_last = now;
    // Marks are passed before the run's tally counts the time-out, so that one arriving after an
    // interval's end falls into the next interval.
    if (now >= m_nextMark)
        passMarks(now);
    m_tally.timedOut();
    if (m_sharedErrors)
        m_sharedErrors->fetch_add(1, std::memory_order_relaxed);
    ++m_timeoutsInARow;
}

void ExchangeRecorder::finish() {
    if (m_summed)
        return;
    m_end = m_clock.nowNs();
    m_endedDown = m_suspended;
    if (m_suspended) // the run ended while the device was lost
        endSuspension(m_end, false);
    // Devices of a run of several that were lost to the end: each part's
    // outage ends, and each device's is one of the run's.
    std::size_t lastDevice = SIZE_MAX;
    for (OutageLog& part : m_partOutages) {
        if (!part.down())
            continue;
        const Outages::Span span = part.back(m_end - m_start, false);
        if (span.device != lastDevice)
            m_outages.add(span); // its device's first part: the run's outage once
        lastDevice = span.device;
    }
    // These outages are now in m_outages; left open here too, downNs() would count them twice in
    // the last interval.
    m_devicesDown = m_devicesDownSince = 0;
    if (!m_plan.intervalNs)
        return;
    // A run that ends within a tick of its interval's end (the run's
    // duration is counted in ms) has that interval whole.
    constexpr std::uint64_t TickNs = 1'000'000;
    passIntervals(m_end);
    // What is left after the last interval's end is told as a partial one;
    // less than a tick in which nothing happened says nothing.
    const bool eventsInIt = m_tally.exchanges() != m_latencyBefore.count() ||
                            m_tally.timeouts() != m_timeoutsBefore ||
                            m_tally.badReplies() != m_badBefore;
    // With an interval from 2 s to 3 s, a run ending at 2.9995 s has it whole, since 3.0005 s is
    // not before 3 s; one ending at 2.5 s has it partial.
    if (m_end > m_intervalStart && (eventsInIt || m_end >= m_intervalStart + TickNs))
        endInterval(m_end, m_end + TickNs < m_nextInterval);
}

// The tallies run on through the whole run, so an interval's figures are their differences from
// the values kept at its start. Those values are then moved up to `end`, where the next interval
// begins without a gap.
void ExchangeRecorder::endInterval(std::uint64_t end, bool partial) {
    IntervalFigures figures;
    figures.startNs = m_intervalStart - m_start;
    figures.endNs = end - m_start;
    const LatencyHistogram& latency = m_tally.latency();
    figures.exchanges = latency.count() - m_latencyBefore.count();
    figures.timeouts = m_tally.timeouts() - m_timeoutsBefore;
    figures.badReplies = m_tally.badReplies() - m_badBefore;
    const std::uint64_t down = downNs(end);
    figures.downNs = down - m_downBefore;
    // A maximum can't be had by subtracting totals, so record() keeps one for each interval.
    figures.maxNs = figures.exchanges ? m_intervalMax : 0;
    figures.latency = latency.since(m_latencyBefore);
    figures.partial = partial;
    m_intervalStart = end;
    m_intervalMax = 0;
    m_timeoutsBefore = m_tally.timeouts();
    m_badBefore = m_tally.badReplies();
    m_downBefore = down;
    m_latencyBefore = latency;
    if (m_intervals)
        m_intervals->intervalEnded(figures, *this);
}

void ExchangeRecorder::passMarks(std::uint64_t now) {
    // Adds a step for each one passed, the empty ones too, so m_step stays the timeline's last
    // index. With the next step due at 300 ms and an event at 520 ms, three are added and the next
    // is due at 600 ms.
    while (now >= m_nextStep) {
        m_timeline.push_back(0);
        ++m_step;
        m_nextStep += StepNs;
    }
    bool told = false;
    if (now >= m_nextProgress) {
        // Reports missed during a long gap are skipped: one is told, with the time as it is now.
        while (now >= m_nextProgress)
            m_nextProgress += ProgressNs;
        if (m_progress) {
            m_progress->progress(now - m_start, m_tally.exchanges());
            told = true;
        }
    }
    told = passIntervals(now) || told;
    m_nextMark = std::min({m_nextStep, m_nextProgress, intervalMark()});
    // What was told took time of its own (a line written, a file replaced):
    // the next request goes out after it, and its response time starts then.
    if (told)
        m_last = m_clock.nowNs();
}

bool ExchangeRecorder::passIntervals(std::uint64_t now) {
    bool told = false;
    // An event exactly on the end still belongs to the interval, hence `>` and the extra 1 in
    // intervalMark(). Without intervals the mark is UINT64_MAX, so the loop is not entered with a
    // length of 0 to add.
    while (now > m_nextInterval) {
        endInterval(m_nextInterval, false);
        m_nextInterval += m_plan.intervalNs;
        told = m_intervals != nullptr;
    }
    return told;
}

std::vector<std::uint64_t> ExchangeRecorder::perSecond() const {
    const std::size_t stepsPerSecond = 1'000'000'000 / StepNs;
    // Rounded up, so a last second not yet full has its entry: 25 steps make (25 + 9) / 10 = 3
    // seconds, the third of 5 steps.
    std::vector<std::uint64_t> seconds((m_timeline.size() + stepsPerSecond - 1) / stepsPerSecond);
    for (std::size_t i = 0; i < m_timeline.size(); ++i)
        seconds[i / stepsPerSecond] += m_timeline[i];
    return seconds;
}

std::unique_ptr<ExchangeRecorder> ExchangeRecorder::snapshot() const {
    // The copy constructor is private, out of reach of std::make_unique.
    auto copy = std::unique_ptr<ExchangeRecorder>(new ExchangeRecorder(*this));
    copy->m_progress = nullptr;
    copy->m_samples = nullptr;
    copy->m_intervals = nullptr;
    copy->m_sharedErrors = nullptr;
    return copy;
}

// Everything is cleared first, so it can be called again with newer snapshots without counting
// anything twice.
void ExchangeRecorder::setSum(const std::vector<Share>& shares) {
    m_summed = true;
    m_tally.clear();
    m_kernelLatency.clear();
    m_clientShare.clear();
    m_pace = PaceFigures{};
    m_schedule = ScheduleFigures{};
    for (ExchangeTally& part : m_parts)
        part.clear();
    for (OutageLog& part : m_partOutages)
        part = OutageLog();
    m_outages = Outages{};
    m_timeline.assign(1, 0);
    bool begun = false;
    bool anyUp = false;
    bool allEndedDown = true;
    std::uint64_t start = UINT64_MAX;
    for (const Share& share : shares)
        if (share.run->m_begun)
            start = std::min(start, share.run->m_start);
    // The earliest start among the shares that have begun, or 0 when none has.
    m_start = m_last = m_end = start == UINT64_MAX ? 0 : start;
    m_lastGood = 0;
    for (const Share& share : shares) {
        const ExchangeRecorder& run = *share.run;
        if (!run.m_begun)
            continue;
        begun = true;
        anyUp = anyUp || (!run.m_suspended && !run.m_endedDown);
        allEndedDown = allEndedDown && run.m_endedDown;
        m_tally.add(run.m_tally);
        m_kernelLatency.add(run.m_kernelLatency);
        m_clientShare.add(run.m_clientShare);
        m_pace.add(run.m_pace);
        m_schedule.add(run.m_schedule);
        for (std::size_t p = 0; p < run.parts() && share.firstPart + p < parts(); ++p) {
            if (!m_parts.empty())
                m_parts[share.firstPart + p] = run.partTally(p);
            m_partOutages[share.firstPart + p] = run.m_partOutages[p].renumbered(share.firstDevice);
        }
        m_outages.add(run.m_outages, share.firstDevice);
        if (run.m_timeline.size() > m_timeline.size())
            m_timeline.resize(run.m_timeline.size());
        // Steps are added by index, not by clock time: step 3 of each share goes into step 3 of
        // the sum, and a shorter share adds nothing to the later ones.
        for (std::size_t i = 0; i < run.m_timeline.size(); ++i)
            m_timeline[i] += run.m_timeline[i];
        m_last = std::max(m_last, run.m_last);
        m_end = std::max(m_end, run.m_end);
        m_lastGood = std::max(m_lastGood, run.m_lastGood);
    }
    m_step = m_timeline.size() - 1;
    m_begun = begun;
    m_warmingUp = false;
    // Suspended when no share is up and at least one has not ended down; when all ended down, the
    // sum has ended down instead. One share that is up, or ended while up, rules out both.
    m_suspended = begun && !anyUp && !allEndedDown;
    m_endedDown = begun && allEndedDown;
}
