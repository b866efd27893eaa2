// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/WireTap.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

class CaptureFiles;

// A capture of what a run's connections or its line sent and received, as
// pcap that
// Wireshark and tshark read: each write and each read a TCP packet over
// IPv4 or IPv6 (link type RAW) with the connection's own addresses and
// ports and sequence numbers that follow its bytes, so that the Modbus/TCP
// dissector pairs each reply with its request. A connection begins with a
// handshake and ends with a FIN, made up for the reader. Each loop hands
// its records to a ring of its own, which the run never waits for: should
// the writer fall so far behind that a record finds no room, it is left
// out and counted. A thread of its own writes them with libpcap into the
// capture's files, each batch it takes written out at once, a few
// milliseconds apart, so that the file is a pcap up to its last batch
// however the run ends. A serial
// line's capture has each write and each reply as the run took it, a frame
// to a record, in the first user link type (147): a byte of direction, 0
// for what was sent and 1 for what was received, before the frame's bytes.
class PacketCapture final : public WireTaps {
public:
    // Writes into `files`, which are open; for `loops` loops, whose
    // records are `link`'s.
    PacketCapture(CaptureFiles& files, int loops, CaptureLink link);
    ~PacketCapture() override;
    PacketCapture(const PacketCapture&) = delete;
    PacketCapture& operator=(const PacketCapture&) = delete;

    WireTap& tap(int loop) override;
    // Writes out what is left and closes the files; false with why, when
    // they could not be written or records were left out.
    bool finish(QString& failure);

    // The room of each loop's ring.
    static std::size_t RingBytes(int loops);

private:
    class Ring;
    class Writer;
    void writeAll();

    CaptureFiles& m_files;
    std::vector<std::unique_ptr<Ring>> m_rings;
    std::unique_ptr<Writer> m_writer;
    std::atomic<std::uint32_t> m_connections{0};
    std::atomic<bool> m_closing{false};
    std::thread m_thread;
    bool m_finished = false;
};
