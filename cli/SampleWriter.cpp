// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleWriter.h"

#include "OutputFile.h"
#include "measure/ReplyFault.h"
#include "measure/SampleQueue.h"

#include <charconv>

// Drains a queue of samples into a file of comma-separated lines, on a thread that starts with the
// constructor. The thread formats each block into a line buffer, gives the block back, and ends
// once the queue is drained. finish() closes the queue, joins the thread and commits the file;
// without it the destructor closes and joins but commits nothing. m_thread is declared last, so
// both references are bound before the thread uses them.
SampleWriter::SampleWriter(SampleQueue& queue, OutputFile& file)
    : m_queue(queue), m_file(file), m_thread([this] { writeAll(); }) {}

SampleWriter::~SampleWriter() {
    // Not joinable after finish(), which has already closed the queue and joined.
    if (m_thread.joinable()) {
        m_queue.close();
        m_thread.join();
    }
}

namespace {

// A time in ns as a decimal of `unit` ns with `decimals` places. Whole
// numbers only: the C library would write the locale's decimal separator,
// and a comma would split the field.
char* writeDecimal(char* out, std::uint64_t ns, std::uint64_t unit, int decimals) {
    out = std::to_chars(out, out + 24, ns / unit).ptr;
    *out++ = '.';
    std::uint64_t fraction = ns % unit;
    // 1234567 ns with unit 1000 and 3 decimals gives 1234, then 5, 6 and 7: "1234.567". Digits
    // past `decimals` are cut, not rounded. `decimals` may not exceed the zeros of `unit`, or
    // `place` reaches 0 and divides.
    for (std::uint64_t place = unit / 10; decimals-- > 0; place /= 10) {
        *out++ = static_cast<char>('0' + fraction / place);
        fraction %= place;
    }
    return out;
}

const char* statusName(std::uint8_t status) {
    if (status == Sample::TimedOut)
        return "timeout";
    if (status == 0)
        return "ok";
    return ReplyFaultName(static_cast<ReplyFault>(status));
}

} // namespace

void SampleWriter::writeAll() {
    static constexpr char header[] = "exchange,seconds,microseconds,status\n";
    m_file.write(header, sizeof header - 1);
    // The numbers, separators and newline take up to 63 bytes, which leaves 33 for the status
    // name.
    char line[96];
    for (;;) {
        while (SampleQueue::Block* block = m_queue.takeFull()) {
            for (std::size_t i = 0; i < block->size; ++i) {
                const Sample& sample = block->samples[i];
                char* end = std::to_chars(line, line + 24, block->first + i).ptr;
                *end++ = ',';
                end = writeDecimal(end, sample.atNs, 1'000'000'000, 6);
                *end++ = ',';
                end = writeDecimal(end, sample.ns, 1000, 3);
                *end++ = ',';
                for (const char* name = statusName(sample.status); *name; ++name)
                    *end++ = *name;
                *end++ = '\n';
                m_file.write(line, static_cast<std::size_t>(end - line));
            }
            m_queue.giveBack(block);
        }
        // Asked only when takeFull() has nothing more, so blocks queued before the close are still
        // written.
        if (m_queue.drained())
            return;
        m_queue.waitForWork();
    }
}

bool SampleWriter::finish(QString& failure) {
    m_queue.close();
    m_thread.join();
    // Committed after the join, when the thread can write no more, and before the check for lost
    // samples: a file with gaps is committed too, though the result is false.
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
