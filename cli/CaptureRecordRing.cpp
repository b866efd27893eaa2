// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaptureRecordRing.h"

#include <algorithm>
#include <cstring>

void CaptureRecordRing::push(CaptureRecordKind kind, std::uint32_t connection, std::uint64_t atNs,
                             const char* bytes, std::size_t size) {
    size = std::min(size, MostBytes);
    const CaptureRecordHead head{static_cast<std::uint32_t>(sizeof(CaptureRecordHead) + size), kind,
                                 connection, atNs};
    // Positions count all bytes ever written or read and are reduced to a place in the ring only
    // when copying. With room for 100, 250 written and 180 read, a record of 30 still fits and one
    // of 31 is lost.
    const std::uint64_t at = m_written.load(std::memory_order_relaxed);
    if (at + head.size - m_read.load(std::memory_order_acquire) > m_bytes.size()) {
        m_lost.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    copyIn(at, reinterpret_cast<const char*>(&head), sizeof head);
    if (size)
        copyIn(at + sizeof head, bytes, size);
    // Published last, so that drain() sees a record only when its head and bytes are both in
    // place.
    m_written.store(at + head.size, std::memory_order_release);
}

void CaptureRecordRing::drain(std::vector<char>& into) {
    const std::uint64_t end = m_written.load(std::memory_order_acquire);
    const std::uint64_t start = m_read.load(std::memory_order_relaxed);
    if (end == start)
        return;
    const std::size_t had = into.size();
    into.resize(had + static_cast<std::size_t>(end - start));
    copyOut(start, into.data() + had, static_cast<std::size_t>(end - start));
    // Gives the room back only after the copy; sooner, push() could overwrite bytes still being
    // read.
    m_read.store(end, std::memory_order_release);
}

// A piece that reaches the end goes on at the start: 70 bytes at position 250 of a 100-byte ring
// put 50 at the end and 20 at the front. The caller has made sure that it fits.
void CaptureRecordRing::copyIn(std::uint64_t at, const char* bytes, std::size_t size) {
    const std::size_t from = static_cast<std::size_t>(at % m_bytes.size());
    const std::size_t first = std::min(size, m_bytes.size() - from);
    std::memcpy(m_bytes.data() + from, bytes, first);
    std::memcpy(m_bytes.data(), bytes + first, size - first);
}

void CaptureRecordRing::copyOut(std::uint64_t at, char* into, std::size_t size) const {
    const std::size_t from = static_cast<std::size_t>(at % m_bytes.size());
    const std::size_t first = std::min(size, m_bytes.size() - from);
    std::memcpy(into, m_bytes.data() + from, first);
    std::memcpy(into + first, m_bytes.data(), size - first);
}
