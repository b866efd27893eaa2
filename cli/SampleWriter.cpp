// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleWriter.h"

#include "OutputFile.h"
#include "measure/SampleQueue.h"

#include <charconv>

SampleWriter::SampleWriter(SampleQueue& queue, OutputFile& file)
    : m_queue(queue), m_file(file), m_thread([this] { writeAll(); }) {}

SampleWriter::~SampleWriter() {
    if (m_thread.joinable()) {
        m_queue.close();
        m_thread.join();
    }
}

void SampleWriter::writeAll() {
    static constexpr char header[] = "exchange,microseconds\n";
    m_file.write(header, sizeof header - 1);
    char line[64];
    for (;;) {
        while (SampleQueue::Block* block = m_queue.takeFull()) {
            for (std::size_t i = 0; i < block->size; ++i) {
                // Whole numbers only: the C library would write the locale's
                // decimal separator, and a comma would split the field.
                const std::uint64_t ns = block->ns[i];
                char* end = std::to_chars(line, line + 24, block->first + i).ptr;
                *end++ = ',';
                end = std::to_chars(end, end + 24, ns / 1000).ptr;
                *end++ = '.';
                const auto fraction = static_cast<unsigned>(ns % 1000);
                *end++ = static_cast<char>('0' + fraction / 100);
                *end++ = static_cast<char>('0' + fraction / 10 % 10);
                *end++ = static_cast<char>('0' + fraction % 10);
                *end++ = '\n';
                m_file.write(line, static_cast<std::size_t>(end - line));
            }
            m_queue.giveBack(block);
        }
        if (m_queue.drained())
            return;
        m_queue.waitForWork();
    }
}

bool SampleWriter::finish(QString& failure) {
    m_queue.close();
    m_thread.join();
    if (!m_file.commit(failure))
        return false;
    if (m_queue.lost() > 0) {
        failure = QStringLiteral("%1 response times were left out of %2: it was written more "
                                 "slowly than the run made them")
                      .arg(m_queue.lost())
                      .arg(m_file.path());
        return false;
    }
    return true;
}
