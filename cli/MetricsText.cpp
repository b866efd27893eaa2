// SPDX-License-Identifier: GPL-3.0-or-later
#include "MetricsText.h"

#include "measure/ExchangeRecorder.h"
#include "measure/ReplyFault.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

namespace {

// A label's value as the format quotes it.
QString quoted(const QString& value) {
    // Backslashes go first: done later, they would also double the ones just put before quotes and
    // line breaks.
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('"'), QLatin1String("\\\""))
        .replace(QLatin1Char('\n'), QLatin1String("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// The fewest digits that read back as the same double: 0.1 stays "0.1".
QString number(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// A bucket's bound in one notation for all: decimal, no exponent, no
// trailing zeros ("0.00025", "5", never "5e-04").
QString boundText(double seconds) {
    // Nine decimals reach down to a nanosecond. The zeros are cut only as far as the point, which
    // goes last: "10.000000000" becomes "10." and then "10", its own zero kept.
    QString text = QString::number(seconds, 'f', 9);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

} // namespace

MetricsText::MetricsText(const QString& test, const QString& target, Form form)
    : m_form(form), m_test(test), m_target(target),
      m_labels(QStringLiteral("test=%1,target=%2").arg(quoted(test), quoted(target))),
      m_runLabels(form == Form::PartsOnly ? QStringLiteral("test=%1").arg(quoted(test)) : m_labels),
      m_partLabels(QStringLiteral("test=%1,target=").arg(quoted(test)) + QStringLiteral("%1")) {}

QString MetricsText::text(const ExchangeRecorder* run) const {
    QString out;
    const auto family = [&](const char* name, const char* type, const char* help) {
        out += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n")
                   .arg(QLatin1String(name), QLatin1String(help), QLatin1String(type));
    };
    // The run's own series: its histogram, its intervals, its time.
    const auto sample = [&](const char* name, const QString& extra, const QString& value) {
        out += QStringLiteral("%1{%2%3} %4\n").arg(QLatin1String(name), m_runLabels, extra, value);
    };
    // The counters go on from the runs before this one, if any.
    LatencyHistogram latency = m_carried.latency();
    if (run)
        latency.add(run->latency());
    const auto carriedNamed = [&](const QString& name) -> const ExchangeTally& {
        static const ExchangeTally none;
        const auto it = m_carriedParts.find(name);
        return it == m_carriedParts.end() ? none : it->second;
    };
    const auto carriedOf = [&](const RunPart& part) -> const ExchangeTally& {
        return carriedNamed(part.name);
    };
    // The parts' own series, each beside the total's in its family.
    std::vector<RunPart> parts = m_parts && run ? m_parts() : std::vector<RunPart>{};
    const std::size_t withoutSeries =
        parts.size() > MostPartSeries ? parts.size() - MostPartSeries : 0;
    parts.resize(std::min(parts.size(), MostPartSeries));
    const auto partSample = [&](const char* name, const RunPart& part, const QString& extra,
                                const QString& value) {
        out += QStringLiteral("%1{%2%3} %4\n")
                   .arg(QLatin1String(name), m_partLabels.arg(quoted(part.name)), extra, value);
    };

    family("brindle_exchanges_total", "counter", "Exchanges completed.");
    // Served, a family has the parts' series or the total's, never both: a
    // sum over it is the run's.
    const bool totals = m_form == Form::WithTotals || parts.empty();
    // The total of the targets' own series, labelled with the target.
    const auto total = [&](const char* name, const QString& extra, const QString& value) {
        if (totals)
            out += QStringLiteral("%1{%2%3} %4\n").arg(QLatin1String(name), m_labels, extra, value);
    };
    // Served, a run of one target counts on from the runs before that had
    // it, alone or among others.
    const ExchangeTally& counted =
        parts.empty() && m_form == Form::PartsOnly ? carriedNamed(m_target) : m_carried;
    total("brindle_exchanges_total", {},
          QString::number(counted.exchanges() + (run ? run->latency().count() : 0)));
    for (const RunPart& part : parts)
        partSample("brindle_exchanges_total", part, {},
                   QString::number(carriedOf(part).exchanges() + part.tally->exchanges()));
    family("brindle_timeouts_total", "counter", "Replies not complete within the time-out.");
    total("brindle_timeouts_total", {},
          QString::number(counted.timeouts() + (run ? run->timeouts() : 0)));
    for (const RunPart& part : parts)
        partSample("brindle_timeouts_total", part, {},
                   QString::number(carriedOf(part).timeouts() + part.tally->timeouts()));
    family("brindle_bad_replies_total", "counter",
           "Replies that were not what the device must send.");
    const auto kindLabel = [](ReplyFault kind) {
        return QStringLiteral(",kind=\"%1\"").arg(QLatin1String(ReplyFaultName(kind)));
    };
    for (const ReplyFault kind : BadReplyKinds)
        total("brindle_bad_replies_total", kindLabel(kind),
              QString::number(counted.badReplies(kind) + (run ? run->badReplies(kind) : 0)));
    for (const RunPart& part : parts)
        for (const ReplyFault kind : BadReplyKinds)
            if (const std::uint64_t n =
                    carriedOf(part).badReplies(kind) + part.tally->badReplies(kind))
                partSample("brindle_bad_replies_total", part, kindLabel(kind), QString::number(n));

    family("brindle_outages_total", "counter",
           "Times the line, connection or device was lost and opened again.");
    sample("brindle_outages_total", {},
           QString::number(m_carriedOutages + (run ? run->outages().count : 0)));
    family("brindle_response_seconds", "histogram",
           "Time from a request written to its whole reply taken.");
    // Cumulative counts at each bound, from the buckets below it: a bucket
    // that straddles a bound (within 0.4% of it) is counted above it.
    std::uint64_t below = 0;
    int bucket = 0;
    for (const double bound : Bounds) {
        const auto boundNs = static_cast<std::uint64_t>(bound * 1e9 + 0.5);
        while (bucket < LatencyHistogram::BucketCount &&
               LatencyHistogram::bucketHigh(bucket) <= boundNs)
            below += latency.bucketCount(bucket++);
        sample("brindle_response_seconds_bucket",
               QStringLiteral(",le=\"%1\"").arg(boundText(bound)), QString::number(below));
    }
    sample("brindle_response_seconds_bucket", QStringLiteral(",le=\"+Inf\""),
           QString::number(latency.count()));
    sample("brindle_response_seconds_sum", {}, number(latency.sum() / 1e9));
    sample("brindle_response_seconds_count", {}, QString::number(latency.count()));

    // The quantiles of the last interval (a window that moves on, as a
    // summary's does) beside the run's sum and count.
    family("brindle_interval_response_seconds", "summary",
           "Quantiles of the response time in the last interval.");
    for (std::size_t i = 0; i < m_lastQuantiles.size(); ++i)
        sample("brindle_interval_response_seconds",
               QStringLiteral(",quantile=\"%1\"").arg(boundText(m_percentiles.items()[i].fraction)),
               number(m_lastQuantiles[i]));
    sample("brindle_interval_response_seconds_sum", {}, number(latency.sum() / 1e9));
    sample("brindle_interval_response_seconds_count", {}, QString::number(latency.count()));

    if (m_lastRate) {
        family("brindle_interval_exchanges_per_second", "gauge",
               "Exchanges a second in the last interval.");
        sample("brindle_interval_exchanges_per_second", {}, number(*m_lastRate));
    }
    family("brindle_up", "gauge",
           "1 while the device is reached and measured, 0 before and while it is lost.");
    total("brindle_up", {}, QString::number(run && run->up() ? 1 : 0));
    for (const RunPart& part : parts)
        partSample("brindle_up", part, {},
                   QString::number(run->up() && !part.lost && !part.down ? 1 : 0));
    if (withoutSeries) {
        family("brindle_targets_without_series", "gauge",
               "Targets past the first 1000, in the total's series alone.");
        sample("brindle_targets_without_series", {}, QString::number(withoutSeries));
    }
    // The run's last good reply, and each part's (in a served run, of the
    // runs before this one too), for those that had one.
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1e3;
    const auto when = [now](std::uint64_t sinceNs) {
        return QString::number(now - static_cast<double>(sinceNs) / 1e9, 'f', 3);
    };
    const std::optional<std::uint64_t> since = run ? run->sinceLastGoodNs() : std::nullopt;
    std::vector<std::pair<const RunPart*, std::uint64_t>> partsSince;
    for (const RunPart& part : parts)
        if (const auto ago =
                run->sinceNs(std::max(carriedOf(part).lastGoodAt(), part.tally->lastGoodAt())))
            partsSince.emplace_back(&part, *ago);
    if ((since && totals) || !partsSince.empty())
        family("brindle_last_success_timestamp_seconds", "gauge",
               "When the last good reply came, in seconds since 1970.");
    if (since)
        total("brindle_last_success_timestamp_seconds", {}, when(*since));
    for (const auto& [part, ago] : partsSince)
        partSample("brindle_last_success_timestamp_seconds", *part, {}, when(ago));
    family("brindle_run_seconds", "gauge", "Time since the run's first request.");
    sample("brindle_run_seconds", {},
           number(run && run->begun() ? static_cast<double>(run->recordedNs()) / 1e9 : 0.0));
    return out;
}

// The old quantiles are dropped even if the interval had no exchange, so that stale ones are not
// shown as the latest. They are kept in seconds: 2500000 ns is stored as 0.0025.
void MetricsText::intervalEnded(const IntervalFigures& figures) {
    m_lastRate = figures.rate();
    m_lastQuantiles.clear();
    if (figures.exchanges)
        for (const Percentile& p : m_percentiles)
            m_lastQuantiles.push_back(static_cast<double>(figures.percentileNs(p.fraction)) / 1e9);
}

// Call this while the run's parts can still be read, and before setTarget(): a run without parts
// is filed under m_target, which must still be the name it ran with.
void MetricsText::carryOver(const ExchangeRecorder& run) {
    m_carried.add(run.tally());
    m_carriedOutages += run.outages().count;
    const std::vector<RunPart> parts = m_parts ? m_parts() : std::vector<RunPart>{};
    if (parts.empty())
        m_carriedParts[m_target].add(run.tally()); // its one target
    // Filed by name, so a target is found again in the next run whatever its place in the list.
    for (const RunPart& part : parts)
        m_carriedParts[part.name].add(*part.tally);
    // The source is dropped once read, so a later text cannot ask for the parts of a run that is
    // gone. A next run with parts needs setParts() again.
    m_parts = {};
}

void MetricsText::setTarget(const QString& target) {
    const QString labels = QStringLiteral("test=%1,target=%2").arg(quoted(m_test), quoted(target));
    if (labels == m_labels)
        return;
    m_labels = labels;
    m_target = target;
    // Served, the run's own series have no target, and go on; the targets'
    // go on by their names.
    if (m_form == Form::PartsOnly)
        return;
    m_runLabels = m_labels;
    m_carried.clear();
    m_carriedOutages = 0;
}

QByteArray MetricsText::OpenMetrics(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size() + 64);
    // The names of the counters' families, from their TYPE lines.
    QList<QByteArray> counters;
    // A pass of its own, because a family's HELP line comes before the TYPE line that tells
    // whether it is a counter.
    for (const QByteArray& line : text.split('\n')) {
        // 7 is the length of "# TYPE " and 8 that of " counter": what is left of "# TYPE
        // brindle_outages_total counter" is brindle_outages_total.
        if (line.startsWith("# TYPE ") && line.endsWith(" counter"))
            counters << line.mid(7, line.size() - 7 - 8);
    }
    for (const QByteArray& line : text.split('\n')) {
        // The text ends in a line break, so split() gives an empty last piece, which must not
        // become a blank line.
        if (line.isEmpty())
            continue;
        if (line.startsWith("# ")) {
            // "# HELP name ..." or "# TYPE name ...": a counter's family
            // loses its "_total".
            const qsizetype nameStart = 7;
            const qsizetype nameEnd = line.indexOf(' ', nameStart);
            const QByteArray name = line.mid(nameStart, nameEnd - nameStart);
            if (counters.contains(name) && name.endsWith("_total")) {
                // The six characters of "_total" go: "# TYPE brindle_outages_total counter"
                // becomes "# TYPE brindle_outages counter".
                out += line.left(nameStart) + name.chopped(6) + line.mid(nameEnd) + '\n';
                continue;
            }
        }
        // Samples pass unchanged, so a counter's keep their "_total", as do the heads of families
        // that are not counters.
        out += line + '\n';
    }
    out += "# EOF\n";
    return out;
}
