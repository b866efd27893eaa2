// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// One request of a run: when it ended, from the run's start; its response
// time, or for a time-out the time waited; and how it went.
struct Sample {
    static constexpr std::uint8_t TimedOut = 0xff; // else a ReplyFault: 0 for a good reply
    std::uint64_t atNs;
    std::uint64_t ns;
    std::uint8_t status;
};

// Every request of a run, its response time and how it went, handed from the run's loop
// to a writer on a thread of its own in blocks. The loop fills a block and
// passes it on without waiting for anything; the writer gives emptied
// blocks back. All blocks are made before the run, so memory is bounded
// whatever its length and recording allocates nothing: should the writer
// fall so far behind that no block is free, the samples that find no room
// are left out and counted, and the next block says which exchange it
// starts with.
class SampleQueue {
public:
    static constexpr std::size_t BlockSamples = 8192;
    static constexpr std::size_t Blocks = 64; // 12 MiB of samples in all

    struct Block {
        std::uint64_t first = 0; // the number of its first request, from 1
        std::size_t size = 0;
        std::array<Sample, BlockSamples> samples{};
    };

    SampleQueue();
    SampleQueue(const SampleQueue&) = delete;
    SampleQueue& operator=(const SampleQueue&) = delete;

    // The loop's side: one request.
    void push(const Sample& sample) {
        ++m_pushed;
        if (!m_current && !takeFree()) {
            ++m_lost;
            return;
        }
        m_current->samples[m_current->size++] = sample;
        if (m_current->size == BlockSamples)
            handOver();
    }
    // The run is over: what is in the current block goes too, and the
    // writer is told that nothing more comes.
    void close();
    std::uint64_t lost() const { return m_lost; }

    // The writer's side: a block to write, or none yet.
    Block* takeFull();
    void giveBack(Block* block);
    // Waits until a block is full or the queue is closed.
    void waitForWork();
    // Closed, and every block written.
    bool drained();

private:
    // A ring of block pointers with one side that puts and one that takes.
    struct Ring {
        std::array<Block*, Blocks + 1> places{};
        std::atomic<std::size_t> head{0}; // next to take
        std::atomic<std::size_t> tail{0}; // next to put
        bool put(Block* block);
        Block* take();
    };

    bool takeFree();
    void handOver();

    std::unique_ptr<Block[]> m_blocks;
    Ring m_free;
    Ring m_full;
    Block* m_current = nullptr;
    std::uint64_t m_pushed = 0; // exchanges recorded so far
    std::uint64_t m_lost = 0;
    std::atomic<std::uint32_t> m_handedOver{0}; // what the writer waits on
    std::atomic<bool> m_closed{false};
};
