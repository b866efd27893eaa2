// SPDX-License-Identifier: GPL-3.0-or-later
#include "SampleQueue.h"

// Blocks circle between two threads: the loop takes one from m_free, fills it and puts it on
// m_full, and the writer gives it back emptied. Each ring has one putter and one taker, so ordered
// loads and stores do without a lock. A counter raised at each hand-over and at close wakes the
// writer.
bool SampleQueue::Ring::put(Block* block) {
    const std::size_t t = tail.load(std::memory_order_relaxed);
    const std::size_t next = (t + 1) % places.size();
    // One place stays empty, as head equal to tail means an empty ring.
    if (next == head.load(std::memory_order_acquire))
        return false;
    places[t] = block;
    tail.store(next, std::memory_order_release);
    return true;
}

SampleQueue::Block* SampleQueue::Ring::take() {
    const std::size_t h = head.load(std::memory_order_relaxed);
    if (h == tail.load(std::memory_order_acquire))
        return nullptr;
    Block* block = places[h];
    head.store((h + 1) % places.size(), std::memory_order_release);
    return block;
}

SampleQueue::SampleQueue() : m_blocks(std::make_unique<Block[]>(Blocks)) {
    for (std::size_t i = 0; i < Blocks; ++i)
        m_free.put(&m_blocks[i]);
}

bool SampleQueue::takeFree() {
    m_current = m_free.take();
    if (!m_current)
        return false;
    // push() has already counted this sample: after 8192 stored and 3 lost, the block starts at
    // 8196.
    m_current->first = m_pushed;
    m_current->size = 0;
    return true;
}

void SampleQueue::handOver() {
    // There are as many places as blocks: a full block always finds one.
    m_full.put(m_current);
    m_current = nullptr;
    m_handedOver.fetch_add(1, std::memory_order_release);
    m_handedOver.notify_one();
}

void SampleQueue::close() {
    if (m_current && m_current->size > 0)
        handOver();
    m_closed.store(true, std::memory_order_release);
    m_handedOver.fetch_add(1, std::memory_order_release);
    m_handedOver.notify_one();
}

SampleQueue::Block* SampleQueue::takeFull() {
    return m_full.take();
}

void SampleQueue::giveBack(Block* block) {
    m_free.put(block);
}

void SampleQueue::waitForWork() {
    // Read before the ring is checked: a hand-over between check and wait changes the counter, so
    // the wait returns at once.
    const std::uint32_t seen = m_handedOver.load(std::memory_order_acquire);
    if (m_full.head.load(std::memory_order_relaxed) !=
            m_full.tail.load(std::memory_order_acquire) ||
        m_closed.load(std::memory_order_acquire))
        return;
    m_handedOver.wait(seen, std::memory_order_acquire);
}

bool SampleQueue::drained() {
    // m_closed is read first: close() hands over the last block before setting it, so a ring found
    // empty afterwards stays empty.
    return m_closed.load(std::memory_order_acquire) &&
           m_full.head.load(std::memory_order_relaxed) ==
               m_full.tail.load(std::memory_order_acquire);
}
