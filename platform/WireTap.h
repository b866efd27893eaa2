// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

// What the connections of one thread send and receive, told as it goes, for
// a capture of the wire: each connection once it stands (its two
// addresses), each write and read with the bytes it moved, and its end.
// Told on the connections' thread, which it must never make wait.
class WireTap {
public:
    virtual ~WireTap() = default;
    // A number for the connection, which the rest of its calls give.
    virtual std::uint32_t opened(const sockaddr_storage& local, const sockaddr_storage& peer) = 0;
    virtual void sent(std::uint32_t connection, const char* bytes, std::size_t size) = 0;
    virtual void received(std::uint32_t connection, const char* bytes, std::size_t size) = 0;
    virtual void closed(std::uint32_t connection) = 0;
};

// No capture: nothing is told anywhere.
class NoWireTap final : public WireTap {
public:
    std::uint32_t opened(const sockaddr_storage&, const sockaddr_storage&) override { return 0; }
    void sent(std::uint32_t, const char*, std::size_t) override {}
    void received(std::uint32_t, const char*, std::size_t) override {}
    void closed(std::uint32_t) override {}
    static NoWireTap& instance() {
        static NoWireTap none;
        return none;
    }
};

// What a capture's records are: TCP packets of connections, or the frames
// of a serial line with their direction.
enum class CaptureLink { None, Packets, LineFrames };

// The taps of a run's threads, one for each of its loops (from 0).
class WireTaps {
public:
    virtual ~WireTaps() = default;
    virtual WireTap& tap(int loop) = 0;
};

class NoWireTaps final : public WireTaps {
public:
    WireTap& tap(int) override { return NoWireTap::instance(); }
    static NoWireTaps& instance() {
        static NoWireTaps none;
        return none;
    }
};
