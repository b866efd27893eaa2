// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LatestFileWriter.h"
#include "RunReport.h"
#include "measure/IntervalFigures.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The run's figures for Prometheus, in its text format, as node_exporter's
// textfile collector reads them: counters of exchanges, time-outs and bad
// replies by kind, the response time as a histogram in seconds, the rate
// of the last interval and the time run as gauges, each labelled with the
// test and its target. A run of several targets or units has their series
// too, each labelled with its own target ("127.0.0.1:1502", "unit 3"): its
// exchanges, time-outs, bad replies by kind (those it had) and whether it
// is up; past MostPartSeries of them the rest are in the total alone, and
// brindle_targets_without_series says how many. The file is rewritten whole at each interval and at
// the end, through a temporary file beside it, so that a reader never sees
// half of it, and from a thread of its own, so that a file that cannot take
// it (a FIFO with no reader) never holds up the run. The first failure to
// write is kept; later writes still try.
class MetricsFile final : public IntervalSink {
public:
    MetricsFile(const QString& path, const QString& test, const QString& target);

    // Writes the figures so far; with no run, those of a run that has not
    // begun, so that the path is known to be writable before it does.
    bool write(const ExchangeRecorder* run, QString& failure);
    void intervalEnded(const IntervalFigures& figures, const ExchangeRecorder& run) override;
    // The last write, after the run; false with the first failure of any.
    bool finish(const ExchangeRecorder& run, QString& failure);

    // The file's text for these figures.
    QString text(const ExchangeRecorder* run) const;

    // Where the parts of a run of several come from, read at each write
    // (on the run's thread).
    using PartsSource = std::function<std::vector<RunPart>()>;
    void setParts(PartsSource parts) { m_parts = std::move(parts); }
    static constexpr std::size_t MostPartSeries = 1000;

    // The histogram's upper bounds, in seconds.
    static constexpr double Bounds[] = {10e-6, 25e-6,  50e-6, 100e-6, 250e-6, 500e-6,
                                        1e-3,  2.5e-3, 5e-3,  10e-3,  25e-3,  50e-3,
                                        0.1,   0.25,   0.5,   1.0,    2.5,    5.0};

private:
    // How long the end waits for its figures to be taken.
    static constexpr int LastWriteWaitMs = 5000;

    QString m_path;
    LatestFileWriter m_writer;
    QString m_labels;     // test="socket",target="127.0.0.1:1502"
    QString m_partLabels; // test="socket",target=%1
    std::optional<double> m_lastRate;
    PartsSource m_parts;
};
