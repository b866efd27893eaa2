// SPDX-License-Identifier: GPL-3.0-or-later
#include "MetricsFile.h"

#include "OutputFile.h"

MetricsFile::MetricsFile(const QString& path, const QString& test, const QString& target)
    : m_path(path), m_writer(path), m_text(test, target) {}

bool MetricsFile::write(const ExchangeRecorder* run, QString& failure) {
    OutputFile file;
    if (!file.open(m_path, failure))
        return false;
    const QByteArray bytes = text(run).toUtf8();
    file.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return file.commit(failure);
}

void MetricsFile::intervalEnded(const IntervalFigures& figures, const ExchangeRecorder& run) {
    m_text.intervalEnded(figures);
    // The text is made here, the file written by the writer's thread: a
    // FIFO with no reader never holds up the exchanges.
    m_writer.post(text(&run).toUtf8());
}

bool MetricsFile::finish(const ExchangeRecorder& run, QString& failure) {
    return m_writer.finish(text(&run).toUtf8(), LastWriteWaitMs, failure);
}
