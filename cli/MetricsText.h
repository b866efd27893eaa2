// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "PercentileList.h"
#include "RunReport.h"
#include "measure/ExchangeTally.h"
#include "measure/IntervalFigures.h"

#include <QString>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

class ExchangeRecorder;

// The run's figures for Prometheus, in its text format: counters of
// exchanges, time-outs and bad replies by kind, the response time as a
// histogram in seconds, the rate of the last interval and the time run as
// gauges, each labelled with the test and its target. A run of several
// targets or units has their series too, each labelled with its own target
// ("127.0.0.1:1502", "unit 3"): its exchanges, time-outs, bad replies by
// kind (those it had) and whether it is up; past MostPartSeries of them the
// rest are in the total alone, and brindle_targets_without_series says how
// many. A file and an HTTP endpoint serve the same text.
class MetricsText {
public:
    // A file has the run's total beside its parts' series, as it always
    // had; served to Prometheus, which adds series up itself, the counters
    // and `up` of a run of several parts are the parts' alone, and the
    // run's own series (its histogram, its intervals' quantiles and rate,
    // its outages and time) are labelled with the test alone: a label that
    // described the run ("2 targets") would make new series whenever the
    // targets change.
    enum class Form { WithTotals, PartsOnly };
    MetricsText(const QString& test, const QString& target, Form form = Form::WithTotals);

    // The text for these figures; with no run, those of a run that has not
    // begun.
    QString text(const ExchangeRecorder* run) const;
    // An interval ended with these figures: its rate is the gauge's, and its
    // quantiles the summary's.
    void intervalEnded(const IntervalFigures& figures);
    // The quantiles the summary gives of each interval's response times.
    // (Those of an interval before are dropped: a list read again may be
    // another.)
    void setPercentiles(const PercentileList& percentiles) {
        m_percentiles = percentiles;
        m_lastQuantiles.clear();
    }

    // Where the parts of a run of several come from, read at each text (on
    // the run's thread).
    using PartsSource = std::function<std::vector<RunPart>()>;
    void setParts(PartsSource parts) { m_parts = std::move(parts); }
    static constexpr std::size_t MostPartSeries = 1000;
    // The run is over and another follows (a configuration read again):
    // its counters go on in the next run's text, the total's and each
    // part's by its name, and its parts are let go.
    void carryOver(const ExchangeRecorder& run);
    // The total's series are labelled with this target from now on; a new
    // label is a new series, whose counters start again (served, the run's
    // own series go on, having no target).
    void setTarget(const QString& target);

    // `text` in OpenMetrics, for a scraper that asks for it: a counter's
    // family is named without its samples' "_total", and "# EOF" ends it.
    static QByteArray OpenMetrics(const QByteArray& text);
    static constexpr char OpenMetricsType[] =
        "application/openmetrics-text; version=1.0.0; charset=utf-8";

    // The histogram's upper bounds, in seconds.
    static constexpr double Bounds[] = {10e-6, 25e-6,  50e-6, 100e-6, 250e-6, 500e-6,
                                        1e-3,  2.5e-3, 5e-3,  10e-3,  25e-3,  50e-3,
                                        0.1,   0.25,   0.5,   1.0,    2.5,    5.0};

private:
    Form m_form;
    QString m_test;
    QString m_target;
    QString m_labels;     // test="socket",target="127.0.0.1:1502"
    QString m_runLabels;  // of the run's own series: the same, or served test="socket" alone
    QString m_partLabels; // test="socket",target=%1
    std::optional<double> m_lastRate;
    PercentileList m_percentiles;
    // The last interval's quantiles, one for each of m_percentiles, in
    // seconds; none before the first interval or when it had no exchange.
    std::vector<double> m_lastQuantiles;
    PartsSource m_parts;
    ExchangeTally m_carried;
    std::uint64_t m_carriedOutages = 0;
    std::unordered_map<QString, ExchangeTally> m_carriedParts;
};
