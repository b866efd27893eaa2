// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProbeRuns.h"

#include "HeadlessRun.h"
#include "HeadlessTest.h"
#include "MetricsText.h"
#include "OptionReading.h"
#include "RunStop.h"
#include "settings/Constants.h"

#include <QElapsedTimer>
#include <QPromise>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// A future that has its answer already, so that probe() can refuse without a thread. The promise
// must be finished before it goes out of scope: a QPromise destroyed unfinished cancels its
// future.
QFuture<ProbeAnswer> ready(ProbeAnswer answer) {
    QPromise<ProbeAnswer> promise;
    promise.start();
    promise.addResult(std::move(answer));
    promise.finish();
    return promise.future();
}

QFuture<ProbeAnswer> answered(int status, const QString& text) {
    return ready(ProbeAnswer{status, text.toUtf8() + '\n'});
}

// The serve options as a probe of `target` runs them: one target on one
// loop, for `durationMs`, with nothing written but its answer.
RunOptions probeOptions(const RunOptions& served, const TcpTarget& target, int durationMs) {
    // Starts from a copy, so whatever is not set below, such as the test and its time-out, is as
    // the served run has it.
    RunOptions options = served;
    options.targets = {target};
    options.host = target.host;
    options.port = target.port;
    options.configuredTargets.clear();
    options.shard.reset();
    options.loops = 1;
    options.serve.reset();
    options.durationMs = durationMs;
    options.warmupExchanges = 0;
    options.warmupMs = 0;
    // A target that is down is to end the probe with a failure, not to be tried again until the
    // budget is gone.
    options.reconnect = false;
    options.repeat = 1;
    options.thresholds = {};
    options.metricsPath.clear();
    options.samplesPath.clear();
    options.plotPath.clear();
    options.outputPath.clear();
    options.json = options.jsonLines = options.intervalTable = false;
    options.quiet = true;
    return options;
}

} // namespace

// One probe from its start to its removal. probe() makes it and its list entry owns it, thread
// included; run() works on it through a plain pointer, which stays good because only the
// unique_ptr moves into the list, not the object.
struct ProbeRuns::Probe {
    RunOptions options;
    QString target;
    int budgetMs = 0;
    QPromise<ProbeAnswer> promise;
    std::unique_ptr<QThread> thread;
    OwnStop* stop = nullptr; // while it runs, on its thread; under the lock
    // Set as the last act of run(); probe() reads it to tell which entries it may join and erase.
    std::atomic<bool> done{false};
};

ProbeRuns::ProbeRuns(ServicesMaker makeServices) : m_makeServices(std::move(makeServices)) {}

ProbeRuns::~ProbeRuns() {
    {
        // The stop is queued to the probe's own thread, where its OwnStop lives. The lock keeps
        // that object alive meanwhile, since run() takes the same lock to clear the pointer before
        // the object goes.
        std::lock_guard guard(m_lock);
        m_closing = true;
        for (const auto& probe : m_probes)
            if (probe->stop)
                QMetaObject::invokeMethod(probe->stop, &OwnStop::stop, Qt::QueuedConnection);
    }
    // Waited for without the lock: run() needs it twice, and holding it here would block both
    // sides for good.
    for (const auto& probe : m_probes)
        probe->thread->wait();
}

int ProbeRuns::BudgetMs(double scrapeTimeoutS) {
    const double ms = scrapeTimeoutS * 1000.0;
    // 10 s leaves 9500 ms, 1 s leaves 500 and 0.6 s leaves 300. The floor of 1 ms keeps a tiny
    // time-out from becoming 0 in the cast.
    return static_cast<int>(std::max(1.0, ms - std::min(500.0, ms / 2)));
}

void ProbeRuns::configure(const RunOptions& options) {
    // The copy is made before the lock is taken, to hold it briefly. Probes under way have their
    // own options and go on with those.
    auto copy = std::make_shared<const RunOptions>(options);
    std::lock_guard guard(m_lock);
    m_options = std::move(copy);
}

std::variant<ProbeRuns::Asked, ProbeAnswer> ProbeRuns::ReadAsk(const QString& target,
                                                               const QString& durationText,
                                                               const QString& scrapeTimeoutText) {
    const auto refused = [](const QString& text) { return ProbeAnswer{400, text.toUtf8() + '\n'}; };
    double timeoutS = 10.0;
    if (!scrapeTimeoutText.isEmpty()) {
        bool ok = false;
        timeoutS = scrapeTimeoutText.toDouble(&ok);
        if (!ok || !std::isfinite(timeoutS) || timeoutS <= 0 || timeoutS > 86400)
            return refused(QStringLiteral("X-Prometheus-Scrape-Timeout-Seconds: '%1' is not "
                                          "a number of seconds")
                               .arg(scrapeTimeoutText.left(40)));
    }
    Asked asked{target, DefaultProbeMs, BudgetMs(timeoutS)};
    if (!durationText.isEmpty()) {
        const std::optional<double> ms = DurationMs(durationText);
        if (!ms || *ms < 1 || *ms > RunOptions::LongestMs)
            return refused(QStringLiteral("duration: '%1' is not a time with its unit, as "
                                           "2s or 500ms")
                               .arg(durationText.left(40)));
        // Not yet held to the budget: probe() takes the smaller of the two.
        asked.durationMs = *ms;
    }
    if (target.isEmpty())
        return refused(QStringLiteral("a probe names its target: /probe?target=HOST:PORT, "
                                      "one of those configured"));
    return asked;
}

QFuture<ProbeAnswer> ProbeRuns::probe(const QString& target, const QString& durationText,
                                      const QString& scrapeTimeoutText) {
    const auto read = ReadAsk(target, durationText, scrapeTimeoutText);
    if (const auto* refusal = std::get_if<ProbeAnswer>(&read))
        return ready(*refusal);
    const int budgetMs = std::get<Asked>(read).budgetMs;
    const double durationMs = std::get<Asked>(read).durationMs;
    // Held to the end of the method, so that the count, the list and the closing flag agree.
    // answered() takes no lock and may be called under it.
    std::lock_guard guard(m_lock);
    // Those that ended are let go.
    for (auto it = m_probes.begin(); it != m_probes.end();)
        if ((*it)->done) {
            (*it)->thread->wait();
            // The wait before this is short and cannot deadlock under the lock: a probe that is
            // done has passed its last use of it.
            it = m_probes.erase(it);
        } else {
            ++it;
        }
    if (!m_options || m_closing)
        return answered(503, QStringLiteral("not probing now"));
    const std::vector<TcpTarget>& targets = m_options->targets;
    const auto found = std::find_if(targets.begin(), targets.end(),
                                    [&](const TcpTarget& t) { return t.name() == target; });
    if (found == targets.end())
        return answered(400, QStringLiteral("'%1' is not a configured target: only those of the "
                                            "configuration are probed")
                                 .arg(target.left(100)));
    // Counted after the ended ones were erased, so a finished probe takes no place. With 16
    // entries left, the next is refused.
    if (m_probes.size() >= MostAtOnce)
        return answered(503, QStringLiteral("%1 probes are going already").arg(MostAtOnce));
    auto probe = std::make_unique<Probe>();
    // A duration of 30s under the default scrape time-out becomes 9500 ms, one of 2s stays 2000.
    probe->options =
        probeOptions(*m_options, *found, static_cast<int>(std::min<double>(durationMs, budgetMs)));
    probe->target = found->name();
    probe->budgetMs = budgetMs;
    probe->promise.start();
    QFuture<ProbeAnswer> future = probe->promise.future();
    Probe* raw = probe.get();
    probe->thread.reset(QThread::create([this, raw] { run(*raw); }));
    probe->thread->setObjectName(QStringLiteral("probe"));
    // The new thread stops at the lock in run() until this method returns, by which time its entry
    // is in the list.
    probe->thread->start();
    m_probes.push_back(std::move(probe));
    return future;
}

void ProbeRuns::run(Probe& probe) {
    // Made here so that it belongs to this thread, where the queued stop and the deadline are to
    // reach it.
    OwnStop stop;
    {
        std::lock_guard guard(m_lock);
        probe.stop = &stop;
        // The destructor may have gone through the list before the pointer was set; this catches
        // the stop it could not send.
        if (m_closing)
            stop.stop();
    }
    // However long connecting takes, the run ends in time for the scrape.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &stop, &OwnStop::stop);
    // Started before the services are made, so that making them and connecting count against the
    // budget as well.
    deadline.start(probe.budgetMs);
    QElapsedTimer took;
    took.start();
    QString text;
    bool success = false;
    m_makeServices(
        std::min(ConnectTimeoutMs, probe.budgetMs), [&](const HeadlessServices& services) {
            HeadlessRun run(probe.options, services, stop, nullptr, false);
            const RunOutcome outcome = run.exec();
            // The recorder belongs to the run, so its figures are turned into text before the run
            // goes out of scope.
            const ExchangeRecorder& recorder = run.recorder();
            // It reached the target and had good replies, and did not lose it.
            success = outcome.judged() && recorder.latency().count() > 0 &&
                      !recorder.outages().endedDown();
            text =
                MetricsText(QLatin1String(probe.options.test->name), probe.target).text(&recorder);
        });
    text += QStringLiteral("# HELP probe_success Whether the probe reached the target and had "
                           "good replies.\n# TYPE probe_success gauge\nprobe_success %1\n"
                           "# HELP probe_duration_seconds How long the probe took.\n"
                           "# TYPE probe_duration_seconds gauge\nprobe_duration_seconds %2\n")
                .arg(success ? 1 : 0)
                .arg(static_cast<double>(took.nsecsElapsed()) / 1e9, 0, 'f', 6);
    {
        // Cleared while `stop` still exists; from here on the destructor leaves it alone.
        std::lock_guard guard(m_lock);
        probe.stop = nullptr;
    }
    // The status is 200 for a failed probe too: the scrape worked, and probe_success 0 tells of
    // the target.
    probe.promise.addResult(ProbeAnswer{200, text.toUtf8()});
    probe.promise.finish();
    // Must stay last: once it is set, probe() may join the thread and destroy `probe`.
    probe.done = true;
}
