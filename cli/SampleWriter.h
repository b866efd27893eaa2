// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <thread>

class OutputFile;
class SampleQueue;

// Writes a run's response times while it goes, "exchange,microseconds", one
// a line, from a thread of its own: the run's loop hands them over through
// the queue and never waits for the file.
class SampleWriter {
public:
    SampleWriter(SampleQueue& queue, OutputFile& file);
    ~SampleWriter();
    SampleWriter(const SampleWriter&) = delete;
    SampleWriter& operator=(const SampleWriter&) = delete;

    // Closes the queue, waits until all of it is written, and commits the
    // file. False with the reason when the file could not be written or
    // the writer fell so far behind that samples were left out.
    bool finish(QString& failure);

private:
    void writeAll();

    SampleQueue& m_queue;
    OutputFile& m_file;
    std::thread m_thread;
};
