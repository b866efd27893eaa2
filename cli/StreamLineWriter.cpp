// SPDX-License-Identifier: GPL-3.0-or-later
#include "StreamLineWriter.h"

// Hands lines from post() to one writing thread through a queue under a mutex, and writes with the
// mutex released so that post() never waits for the stream. The destructor drains the queue before
// it sets m_stop and joins. m_thread is declared last, so the other members exist when run()
// begins.
StreamLineWriter::StreamLineWriter(std::FILE* out) : m_out(out), m_thread([this] { run(); }) {}

StreamLineWriter::~StreamLineWriter() {
    drain();
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void StreamLineWriter::post(QByteArray line) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_lines.size() >= MostWaiting) {
            ++m_leftOut;
            return;
        }
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
}

void StreamLineWriter::drain() {
    std::unique_lock lock(m_mutex);
    m_drained.wait(lock, [this] { return m_lines.empty() && !m_writing; });
}

std::uint64_t StreamLineWriter::leftOut() const {
    const std::lock_guard lock(m_mutex);
    return m_leftOut;
}

void StreamLineWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_lines.empty(); });
        if (m_lines.empty())
            return; // stopped, and nothing waits
        const QByteArray line = std::move(m_lines.front());
        m_lines.pop_front();
        // Tells drain() that a line is still on its way: the queue may be empty already while its
        // last line is being written without the lock.
        m_writing = true;
        lock.unlock();
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), m_out);
        std::fflush(m_out);
        lock.lock();
        m_writing = false;
        if (m_lines.empty())
            m_drained.notify_all();
    }
}
