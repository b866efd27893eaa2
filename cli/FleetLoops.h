// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/ExchangeRecorder.h"
#include "measure/LatencyHistogram.h"
#include "measure/PartsRun.h"
#include "measure/RunEnd.h"
#include "platform/WireTap.h"
#include "settings/TestSettings.h"

#include <QObject>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class HostLookup;
class RunView;

// Modbus/TCP targets shared out among event loops: each loop is a thread
// with an event loop of its own, and measures its share of the targets (in
// their order, a target with all its connections and units on one loop) as
// a run of one loop does, with its own recorder, measurement and rule.
// Nothing is shared on the exchange path but for a count of the errors
// when the run has an error limit. The run's figures are the exact sum of
// the loops' (ExchangeRecorder::setSum): each interval of the run is told
// once every loop has told it, as the sum of theirs, its response times
// from the sum of their histograms. A stop, an error limit or an end by
// the loops' silence ends every loop; a loop whose targets are all lost
// leaves the others to go on, as a lost target does.
class FleetLoops final : public QObject {
    Q_OBJECT
public:
    // What each loop is asked: the recording of the whole run, and its
    // measurement's length and count limit (shared out among the loops, as
    // the warm-up's exchanges are).
    struct Plan {
        RecordingPlan recording;
        std::int32_t durationMs = 0;
        std::int64_t countLimit = 0;
    };

    // `total` is told the sum of the loops, which `view` is told the end of.
    // Each loop's connections are told to its tap of `taps`.
    FleetLoops(HostLookup& lookup, int connectTimeoutMs, NanoClock& clock, ExchangeRecorder& total,
               RunView& view, WireTaps& taps, QObject* parent = nullptr);
    ~FleetLoops() override;

    // Starts `loops` loops, each with a share of `run`'s targets; `devices`
    // gets one entry per target, in order, as a run of one loop has it, and
    // must stay where it is until the run's end.
    void start(const FleetRun& run, int loops, const Plan& plan, std::vector<RunDevice>& devices);
    // Ends every loop with its figures so far, and the run with their sum;
    // returns once the view has the run's end.
    void interrupt();

private:
    struct Loop;
    class LoopView;
    // What a loop told of one interval: its figures, and all it had
    // recorded at its end.
    struct Told {
        IntervalFigures figures;
        std::shared_ptr<const ExchangeRecorder> recorded;
        std::vector<RunDevice> devices;
    };

    void runLoop(Loop& loop);
    void intervalTold(std::size_t loop, Told told);
    void loopEnded(std::size_t loop);
    // Every loop is asked to end now, with its figures so far; or only
    // those that have not begun to measure.
    void stopLoops(bool begun = true);
    // The intervals every loop has told, as the sum of theirs.
    void tellIntervals();
    // The total becomes the sum of the loops: of what each told last
    // (`told`, while they run), or of all they recorded, once they are over.
    void sumUp(bool told);
    void endRun();

    HostLookup& m_lookup;
    WireTaps& m_taps;
    int m_connectTimeoutMs;
    NanoClock& m_clock;
    ExchangeRecorder& m_total;
    RunView& m_view;
    Plan m_plan;
    std::vector<std::unique_ptr<Loop>> m_loops;
    std::vector<RunDevice>* m_devices = nullptr;
    std::atomic<std::uint64_t> m_errors{0};
    std::atomic<bool> m_beginTold{false};
    LatencyHistogram m_toldLatency; // the sum's, as the last interval told ended
    std::size_t m_lastEnded = 0;
    // What ended every loop before its time, if anything did.
    std::optional<RunEnd::Kind> m_stopReason;
    bool m_ended = true;
};
