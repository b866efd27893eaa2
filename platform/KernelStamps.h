// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// The kernel's own times of a sample of one connection's exchanges, on the
// kernel's clock: when a write left, and when the bytes of the read that
// brought a reply to it arrived at the socket. One write in SampleEvery is
// stamped, once the replies to the one before have come: asking the kernel
// for every write's time costs a system call each, a tenth of a fast
// pipelined run's rate. A byte is known by its place in what the
// connection sent, counting from 0 when it stood, modulo 2^32 as the
// kernel counts it. Shared by the connection that stamps and the requests
// that read the times back, on one thread.
class KernelStamps {
public:
    static constexpr std::uint32_t SampleEvery = 16;

    // The connection stands anew: nothing is known, and its first write is
    // stamped.
    void restart() { *this = KernelStamps(); }
    // Whether the connection's next write is to be stamped.
    bool stampNext() const { return !m_awaiting && m_unstamped + 1 >= SampleEvery; }
    // The connection wrote bytes `first` to `last`, stamped or not.
    void written(std::uint32_t first, std::uint32_t last, bool stamped) {
        if (!stamped) {
            ++m_unstamped;
            return;
        }
        m_unstamped = 0;
        m_awaiting = true;
        m_first = first;
        m_last = last;
        m_leftNs = 0;
        m_arrivedNs = 0;
    }
    // The stamped write left at `ns`: the kernel numbers it by its last byte.
    void left(std::uint32_t lastByte, std::uint64_t ns) {
        if (m_awaiting && lastByte == m_last)
            m_leftNs = ns;
    }
    // A stamped write waits for its replies: reads are stamped meanwhile,
    // and its own time is to be read back if it was not yet.
    bool awaiting() const { return m_awaiting; }
    bool leavingKnown() const { return m_leftNs != 0; }
    // The bytes of the read just made arrived at `ns`; 0: the kernel gave no time.
    void arrived(std::uint64_t ns) { m_arrivedNs = ns; }

    // The reply to the request whose last byte is `lastByte` came with the
    // last read: the kernel's time from the request leaving to it, where
    // the request went in the stamped write; else 0.
    std::uint64_t replied(std::uint32_t lastByte) {
        std::uint64_t ns = 0;
        if (m_awaiting && after(lastByte, m_first) && after(m_last, lastByte) && m_leftNs != 0 &&
            m_arrivedNs > m_leftNs)
            ns = m_arrivedNs - m_leftNs;
        done(lastByte);
        return ns;
    }
    // The request whose last byte is `lastByte` is over, answered or not: a
    // sample whose last request it was, or that it came after, is over.
    void done(std::uint32_t lastByte) {
        if (m_awaiting && after(lastByte, m_last))
            m_awaiting = false;
    }

private:
    // Whether byte `a` is `b` or comes after it, across the counter's wrap.
    static bool after(std::uint32_t a, std::uint32_t b) {
        return static_cast<std::int32_t>(a - b) >= 0;
    }

    // The first write is stamped.
    std::uint32_t m_unstamped = SampleEvery - 1;
    bool m_awaiting = false;
    std::uint32_t m_first = 0; // the stamped write's bytes
    std::uint32_t m_last = 0;
    std::uint64_t m_leftNs = 0;
    std::uint64_t m_arrivedNs = 0;
};
