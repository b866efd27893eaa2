// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// What a capture's record says.
enum class CaptureRecordKind : std::uint8_t { Opened, Sent, Received, Closed };

// The head of a record, before its bytes.
struct CaptureRecordHead {
    std::uint32_t size; // of the whole record, its head and bytes
    CaptureRecordKind kind;
    std::uint32_t connection;
    std::uint64_t atNs; // the system's time, from 1970
};

// One loop's records on their way to the capture's writer: a ring of bytes
// that one thread fills and another empties, each side moving its own
// position, so that neither waits for the other. A record that finds no
// room is left out whole and counted; the bytes of a record beyond
// MostBytes are cut.
class CaptureRecordRing {
public:
    // The most bytes a record carries: a read of the transport's whole room.
    static constexpr std::size_t MostBytes = 65535 - 60;

    explicit CaptureRecordRing(std::size_t room) : m_bytes(room) {}

    // The filling side.
    void push(CaptureRecordKind kind, std::uint32_t connection, std::uint64_t atNs,
              const char* bytes, std::size_t size);
    // The emptying side: the records waiting, whole, appended to `into`.
    void drain(std::vector<char>& into);
    // Records left out for want of room.
    std::uint64_t lost() const { return m_lost.load(std::memory_order_relaxed); }

private:
    void copyIn(std::uint64_t at, const char* bytes, std::size_t size);
    void copyOut(std::uint64_t at, char* into, std::size_t size) const;

    std::vector<char> m_bytes;
    alignas(64) std::atomic<std::uint64_t> m_written{0};
    alignas(64) std::atomic<std::uint64_t> m_read{0};
    std::atomic<std::uint64_t> m_lost{0};
};
