// SPDX-License-Identifier: GPL-3.0-or-later
#include "FleetLoops.h"

#include "measure/CheckedRule.h"
#include "measure/EventTicks.h"
#include "measure/Measurement.h"
#include "measure/RunView.h"
#include "settings/Constants.h"
#include "tcp/FleetEngine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <limits>

// One loop: its share of the targets, what it records (kept here, so that
// the sum can be made once its thread is over) and the object in its
// thread that asks its engine to end.
struct FleetLoops::Loop final : public IntervalSink, public RunProgress {
    Loop(FleetLoops& owner, std::size_t index, NanoClock& clock, const RecordingPlan& plan)
        : owner(owner), index(index), recorder(clock, plan, this, nullptr, this) {}

    // On the loop's thread: what it tells goes to the owner's, queued.
    void intervalEnded(const IntervalFigures& figures, const ExchangeRecorder& run) override {
        Told told{figures, run.snapshot(), devices};
        QMetaObject::invokeMethod(
            &owner, [o = &owner, i = index, told = std::move(told)] { o->intervalTold(i, told); },
            Qt::QueuedConnection);
    }
    void progress(std::uint64_t elapsedNs, std::uint64_t exchanges) override {
        QMetaObject::invokeMethod(
            &owner,
            [o = &owner, i = index, elapsedNs, exchanges] {
                Loop& l = *o->m_loops[i];
                l.elapsedNs = elapsedNs;
                l.exchanges = exchanges;
                std::uint64_t elapsed = 0;
                std::uint64_t all = 0;
                for (const auto& each : o->m_loops) {
                    elapsed = std::max(elapsed, each->elapsedNs);
                    all += each->exchanges;
                }
                o->m_total.tellProgress(elapsed, all);
            },
            Qt::QueuedConnection);
    }

    FleetLoops& owner;
    std::size_t index;
    FleetRun share;
    std::size_t firstPart = 0;
    std::size_t firstDevice = 0;
    std::int64_t countLimit = 0;
    ExchangeRecorder recorder;
    std::vector<RunDevice> devices;
    std::optional<RunEnd> end;
    // It measures: its run began (it tells so by the run's begin text).
    std::atomic<bool> begun{false};
    std::unique_ptr<QThread> thread;
    QObject inThread;              // moved to the thread before it starts
    FleetEngine* engine = nullptr; // on the loop's thread only
    // The owner's: what it was told, and how far it got.
    std::deque<Told> told;
    std::shared_ptr<const ExchangeRecorder> lastTold;
    std::vector<RunDevice> lastDevices;
    std::uint64_t elapsedNs = 0;
    std::uint64_t exchanges = 0;
    bool over = false;
};

// A loop's view: its end ends its event loop; its boxes go to the run's
// view, and the run's begin is told once, by the first loop to begin.
class FleetLoops::LoopView final : public RunView {
public:
    LoopView(FleetLoops& owner, Loop& loop, QEventLoop& events)
        : m_owner(owner), m_loop(loop), m_events(events) {}
    void showMessage(const QString& text) override {
        if (text != PleaseWaitText)
            return;
        m_loop.begun.store(true);
        if (!m_owner.m_beginTold.exchange(true))
            tell([text](RunView& view) { view.showMessage(text); });
    }
    void showBox(const QString& text, const QString& title) override {
        tell([text, title](RunView& view) { view.showBox(text, title); });
    }
    void beep() override {}
    void paintNow() override {}
    void runEnded(const RunEnd& end) override {
        m_loop.end = end;
        m_events.quit();
    }

private:
    template <typename F> void tell(F what) {
        QMetaObject::invokeMethod(
            &m_owner, [o = &m_owner, what] { what(o->m_view); }, Qt::QueuedConnection);
    }
    FleetLoops& m_owner;
    Loop& m_loop;
    QEventLoop& m_events;
};

FleetLoops::FleetLoops(HostLookup& lookup, int connectTimeoutMs, NanoClock& clock,
                       ExchangeRecorder& total, RunView& view, WireTaps& taps, QObject* parent)
    : QObject(parent), m_lookup(lookup), m_taps(taps), m_connectTimeoutMs(connectTimeoutMs),
      m_clock(clock), m_total(total), m_view(view) {}

FleetLoops::~FleetLoops() {
    if (m_loops.empty())
        return;
    if (!m_ended)
        stopLoops();
    for (const auto& loop : m_loops)
        loop->thread->wait();
}

void FleetLoops::start(const FleetRun& run, int loops, const Plan& plan,
                       std::vector<RunDevice>& devices) {
    m_plan = plan;
    m_devices = &devices;
    m_ended = false;
    devices.clear();
    std::size_t parts = 0;
    for (std::size_t t = 0; t < run.targets.size(); ++t) {
        devices.push_back(RunDevice{parts, run.unitsOf(t).size(), std::nullopt});
        parts += devices.back().parts;
    }
    m_view.showMessage(QStringLiteral("Connecting with %1 target(s), %2 connection(s) on %3 loops")
                           .arg(run.targets.size())
                           .arg(run.targets.size() * static_cast<std::size_t>(run.connections))
                           .arg(loops));
    if (plan.recording.maxErrors > 0)
        m_total.shareErrors(m_errors);
    const auto n = static_cast<std::size_t>(loops);
    const bool counted = plan.countLimit != std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < n; ++i) {
        // The same split as the shards': by position, each share as large as
        // the others or one smaller.
        const std::size_t first = i * run.targets.size() / n;
        const std::size_t end = (i + 1) * run.targets.size() / n;
        RecordingPlan recording = plan.recording;
        // Each loop drops its share of the warm-up's exchanges, at least one.
        if (recording.warmupExchanges)
            recording.warmupExchanges = (recording.warmupExchanges + n - 1) / n;
        auto loop = std::make_unique<Loop>(*this, i, m_clock, recording);
        loop->share = run;
        loop->share.targets.assign(run.targets.begin() + static_cast<std::ptrdiff_t>(first),
                                   run.targets.begin() + static_cast<std::ptrdiff_t>(end));
        loop->firstDevice = first;
        loop->firstPart = devices[first].firstPart;
        loop->recorder.setParts(FleetEngine::PartsOf(loop->share));
        if (plan.recording.maxErrors > 0)
            loop->recorder.shareErrors(m_errors);
        // A count asked for is shared out as the targets are.
        const auto count = static_cast<std::uint64_t>(plan.countLimit);
        loop->countLimit = counted ? static_cast<std::int64_t>((i + 1) * count / n - i * count / n)
                                   : plan.countLimit;
        m_loops.push_back(std::move(loop));
    }
    for (const auto& loop : m_loops) {
        Loop* l = loop.get();
        l->thread.reset(QThread::create([this, l] { runLoop(*l); }));
        l->inThread.moveToThread(l->thread.get());
        connect(l->thread.get(), &QThread::finished, this, [this, l] { loopEnded(l->index); });
        l->thread->start();
    }
}

void FleetLoops::runLoop(Loop& loop) {
    EventTicks ticks(loop.recorder);
    Measurement measurement(ticks, m_plan.durationMs, loop.countLimit);
    CheckedRule rule(loop.recorder);
    QEventLoop events;
    LoopView view(*this, loop, events);
    FleetEngine engine(m_lookup, m_connectTimeoutMs, measurement, rule, view,
                       m_taps.tap(static_cast<int>(loop.index)));
    loop.engine = &engine;
    engine.start(loop.share, loop.devices);
    if (loop.recorder.stopRequested())
        engine.interrupt();
    if (!loop.end)
        events.exec();
    loop.engine = nullptr;
    if (loop.recorder.begun())
        loop.recorder.finish();
}

void FleetLoops::stopLoops(bool begun) {
    for (const auto& loop : m_loops) {
        if (!begun && loop->begun.load())
            continue;
        loop->recorder.stopFlag().store(true);
        Loop* l = loop.get();
        // A loop still connecting has no sweep to find the stop: its engine
        // is asked on its own thread.
        QMetaObject::invokeMethod(
            &l->inThread,
            [l] {
                if (l->engine)
                    l->engine->interrupt();
            },
            Qt::QueuedConnection);
    }
}

void FleetLoops::interrupt() {
    if (m_ended)
        return;
    m_stopReason = m_stopReason.value_or(RunEnd::Kind::Interrupted);
    stopLoops();
    for (const auto& loop : m_loops)
        loop->thread->wait();
    // What the loops told on their way out, their ends included.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    if (!m_ended)
        endRun();
}

void FleetLoops::intervalTold(std::size_t loop, Told told) {
    m_loops[loop]->told.push_back(std::move(told));
    tellIntervals();
}

void FleetLoops::loopEnded(std::size_t index) {
    Loop& loop = *m_loops[index];
    if (loop.over)
        return;
    loop.over = true;
    m_lastEnded = index;
    // An end before the run's time that is the run's (a limit) ends the
    // others; a loop whose targets were lost leaves them to go on. Once the
    // run's time is over, a loop still reaching its targets ends: they
    // never took part. A loop that made its share of a count leaves the
    // others to make theirs, however late they began.
    const RunEnd::Kind kind = loop.end ? loop.end->kind : RunEnd::Kind::Failed;
    if (loop.end && loop.end->result &&
        (kind == RunEnd::Kind::ErrorLimit || kind == RunEnd::Kind::Silent)) {
        m_stopReason = m_stopReason.value_or(kind);
        stopLoops();
    } else if (loop.end && loop.end->result && kind == RunEnd::Kind::Finished) {
        stopLoops(false);
    }
    tellIntervals();
    if (std::all_of(m_loops.begin(), m_loops.end(), [](const auto& l) { return l->over; }))
        endRun();
}

void FleetLoops::tellIntervals() {
    for (;;) {
        // An interval of the run is over once every loop has told it, or
        // is over itself.
        const bool anyTold = std::any_of(m_loops.begin(), m_loops.end(),
                                         [](const auto& l) { return !l->told.empty(); });
        const bool allTold = std::all_of(m_loops.begin(), m_loops.end(),
                                         [](const auto& l) { return !l->told.empty() || l->over; });
        if (!anyTold || !allTold)
            return;
        IntervalFigures sum;
        sum.startNs = UINT64_MAX;
        sum.partial = true;
        for (const auto& loop : m_loops) {
            if (loop->told.empty())
                continue;
            Told told = std::move(loop->told.front());
            loop->told.pop_front();
            const IntervalFigures& f = told.figures;
            sum.startNs = std::min(sum.startNs, f.startNs);
            sum.endNs = std::max(sum.endNs, f.endNs);
            sum.exchanges += f.exchanges;
            sum.timeouts += f.timeouts;
            sum.badReplies += f.badReplies;
            sum.downNs += f.downNs;
            sum.maxNs = std::max(sum.maxNs, f.maxNs);
            // Whole when any loop's was: a loop that ended early ended its own.
            sum.partial = sum.partial && f.partial;
            loop->lastTold = std::move(told.recorded);
            loop->lastDevices = std::move(told.devices);
        }
        sumUp(true);
        const LatencyHistogram& latency = m_total.latency();
        sum.latency = latency.since(m_toldLatency);
        m_toldLatency = latency;
        m_total.tellInterval(sum);
    }
}

void FleetLoops::sumUp(bool told) {
    std::vector<ExchangeRecorder::Share> shares;
    for (const auto& loop : m_loops) {
        const ExchangeRecorder* recorded = told ? loop->lastTold.get() : &loop->recorder;
        if (!recorded)
            continue; // it has told nothing yet
        shares.push_back({recorded, loop->firstPart, loop->firstDevice});
        const std::vector<RunDevice>& devices = told ? loop->lastDevices : loop->devices;
        for (std::size_t d = 0; d < devices.size(); ++d)
            (*m_devices)[loop->firstDevice + d].lost = devices[d].lost;
    }
    m_total.setSum(shares);
}

void FleetLoops::endRun() {
    m_ended = true;
    sumUp(false);
    // The run's result: every loop's exchanges, over the longest time any
    // measured (each is measured for the run's length from its own start).
    std::optional<RunResult> result;
    for (const auto& loop : m_loops)
        if (loop->end && loop->end->result) {
            if (!result)
                result = RunResult{0, 0};
            result->count += loop->end->result->count;
            result->ticks = std::max(result->ticks, loop->end->result->ticks);
            result->elapsedNs = std::max(result->elapsedNs, loop->end->result->elapsedNs);
        }
    const auto any = [this](RunEnd::Kind kind) {
        return std::any_of(m_loops.begin(), m_loops.end(),
                           [kind](const auto& l) { return l->end && l->end->kind == kind; });
    };
    RunEnd end;
    // What ended the loops ends the run: a stop or a limit, which ended
    // them all, else the run's time or count, which any loop reached.
    if (m_stopReason && result)
        end = RunEnd::report(*m_stopReason, *result);
    else if (m_stopReason == RunEnd::Kind::Interrupted)
        end = RunEnd::failure(RunEnd::Kind::Interrupted, QStringLiteral("interrupted"));
    else if (any(RunEnd::Kind::Finished) && result)
        end = RunEnd::report(RunEnd::Kind::Finished, *result);
    else if (any(RunEnd::Kind::CountLimit) && result)
        end = RunEnd::report(RunEnd::Kind::CountLimit, *result);
    else {
        // Every loop failed: the run fails as the last to end did.
        end = m_loops[m_lastEnded]->end.value_or(
            RunEnd::failure(RunEnd::Kind::Failed, QStringLiteral("no target")));
        end.result = result;
    }
    m_view.runEnded(end);
}
