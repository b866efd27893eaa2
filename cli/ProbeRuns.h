// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HeadlessContext.h"
#include "MetricsServer.h"
#include "RunOptions.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <variant>

class OwnStop;
class QThread;

// One short run of one configured target for each probe asked, as
// Prometheus's multi-target pattern asks (/probe?target=...): each on a
// thread of its own, never longer than the scrape waits, answered with the
// run's figures and whether it succeeded. Only the configured targets are
// probed: a probe cannot be sent anywhere a request says.
class ProbeRuns {
public:
    // Gives `use` the services a run drives, made on the calling thread for
    // as long as `use` runs.
    using ServicesUser = std::function<void(const HeadlessServices&)>;
    using ServicesMaker = std::function<void(int connectTimeoutMs, const ServicesUser& use)>;
    explicit ProbeRuns(ServicesMaker makeServices);
    // Probes still going are stopped and waited for.
    ~ProbeRuns();
    ProbeRuns(const ProbeRuns&) = delete;
    ProbeRuns& operator=(const ProbeRuns&) = delete;

    // The options and targets a probe runs with, from now on; from any thread.
    void configure(const RunOptions& options);
    // A run of `target` (as the targets are named, HOST:PORT) for
    // `durationText` (as --duration takes it; empty: DefaultProbeMs),
    // within `scrapeTimeoutText` seconds less a margin (empty: Prometheus's
    // default, 10 s). 400 for a target not configured or a bad value, 503
    // when MostAtOnce are going; from any thread.
    QFuture<ProbeAnswer> probe(const QString& target, const QString& durationText,
                               const QString& scrapeTimeoutText);

    // What a probe's request asks, read: the target's name, how long to
    // run, and how long the scrape waits less the margin (BudgetMs); or why
    // it cannot be run (400). Nothing else is looked at yet.
    struct Asked {
        QString target;
        double durationMs = DefaultProbeMs;
        int budgetMs = 0;
    };
    static std::variant<Asked, ProbeAnswer>
    ReadAsk(const QString& target, const QString& durationText, const QString& scrapeTimeoutText);

    static constexpr int DefaultProbeMs = 1000;
    static constexpr int MostAtOnce = 16;
    // What is kept of a scrape's time-out for the answer to travel: half a
    // second, or half of a time-out under a second.
    static int BudgetMs(double scrapeTimeoutS);

private:
    struct Probe;
    void run(Probe& probe);

    ServicesMaker m_makeServices;
    std::mutex m_lock;
    std::shared_ptr<const RunOptions> m_options; // under m_lock
    std::list<std::unique_ptr<Probe>> m_probes;  // under m_lock
    bool m_closing = false;                      // under m_lock
};
