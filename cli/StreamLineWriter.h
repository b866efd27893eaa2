// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

// Writes lines to a stream in the order they come, each flushed, from a
// thread of its own, so that the run's loop that hands them over never
// waits for the stream: a pipe that nobody reads for a while, a slow
// terminal. At most MostWaiting lines wait; those that find no room are
// left out and counted.
class StreamLineWriter {
public:
    static constexpr std::size_t MostWaiting = 65536;

    explicit StreamLineWriter(std::FILE* out);
    ~StreamLineWriter();
    StreamLineWriter(const StreamLineWriter&) = delete;
    StreamLineWriter& operator=(const StreamLineWriter&) = delete;

    void post(QByteArray line);
    // Waits until every line that waits is written; later lines may come.
    void drain();
    // Lines left out for want of room.
    std::uint64_t leftOut() const;

private:
    void run();

    std::FILE* m_out;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_drained;
    std::deque<QByteArray> m_lines;
    bool m_writing = false;
    bool m_stop = false;
    std::uint64_t m_leftOut = 0;
    std::thread m_thread;
};
