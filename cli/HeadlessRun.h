#pragma once

#include "LinkReport.h"
#include "RunOptions.h"
#include "measure/ExchangeRecorder.h"
#include "measure/RunResult.h"

#include <QDateTime>
#include <QString>

class DioApi;
class HostLookup;
class NetDioApi;

// What a headless run drives: the same counter, libraries and host lookup
// as the window.
struct HeadlessServices {
    TickCounter& ticks;
    NanoClock& clock;
    NetDioApi& library;
    DioApi& driver;
    HostLookup& hostLookup;
    int connectTimeoutMs;
};

// How a run ended.
struct RunOutcome {
    enum class End {
        NotStarted,  // the device or connection could not be opened
        Finished,    // it ran its duration
        MaxErrors,   // --max-errors was reached
        Interrupted, // Ctrl-C, or a stop asked
        Failed,      // the device, connection or library failed during it
        CountLimit,  // the count reached its largest value before the end
    };
    End end = End::NotStarted;
    QString message;  // why it did not start, or stopped, as the window shows it
    RunResult result; // the figures, or those so far
    QDateTime started;

    bool completed() const { return end == End::Finished; }
};

// The name of an end as reports write it ("finished", "max-errors").
const char* RunEndName(RunOutcome::End end);

// One test run with no window: the test's engine with its controls, under
// an event loop of its own until the run is over. Ctrl-C ends it with the
// figures so far.
class HeadlessRun {
public:
    HeadlessRun(const RunOptions& options, const HeadlessServices& services, RunProgress* progress,
                bool chatty);

    RunOutcome exec();
    const ExchangeRecorder& recorder() const { return m_recorder; }
    // A serial run's link, read once its line was open.
    const std::optional<LinkFindings>& link() const { return m_link; }

private:
    const RunOptions& m_options;
    HeadlessServices m_services;
    bool m_chatty;
    ExchangeRecorder m_recorder;
    std::optional<LinkFindings> m_link;
};

// The recording plan of a run with `options`.
RecordingPlan PlanOf(const RunOptions& options);
