// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LatestFileWriter.h"
#include "MetricsText.h"

#include <QString>

// The run's metrics text (MetricsText) in a file, as node_exporter's
// textfile collector reads it. The file is rewritten whole at each interval
// and at the end, through a temporary file beside it, so that a reader
// never sees half of it, and from a thread of its own, so that a file that
// cannot take it (a FIFO with no reader) never holds up the run. The first
// failure to write is kept; later writes still try.
class MetricsFile final : public IntervalSink {
public:
    MetricsFile(const QString& path, const QString& test, const QString& target);

    // Writes the figures so far; with no run, those of a run that has not
    // begun, so that the path is known to be writable before it does.
    bool write(const ExchangeRecorder* run, QString& failure);
    void intervalEnded(const IntervalFigures& figures, const ExchangeRecorder& run) override;
    // The last write, after the run; false with the first failure of any.
    bool finish(const ExchangeRecorder& run, QString& failure);

    QString text(const ExchangeRecorder* run) const { return m_text.text(run); }
    void setParts(MetricsText::PartsSource parts) { m_text.setParts(std::move(parts)); }
    void setPercentiles(const PercentileList& percentiles) { m_text.setPercentiles(percentiles); }
    static constexpr std::size_t MostPartSeries = MetricsText::MostPartSeries;

private:
    // How long the end waits for its figures to be taken.
    static constexpr int LastWriteWaitMs = 5000;

    QString m_path;
    LatestFileWriter m_writer;
    MetricsText m_text;
};
