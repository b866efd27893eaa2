// SPDX-License-Identifier: GPL-3.0-or-later
#include "PacketCapture.h"

#include "CaptureFiles.h"
#include "CaptureRecordRing.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <netinet/in.h>
#include <pcap/pcap.h>

namespace {

using Kind = CaptureRecordKind;
using RecordHead = CaptureRecordHead;

std::uint64_t wallNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The seconds are widened before they are multiplied, so the product is worked out in 64 bits.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

// The internet checksum of `size` bytes, added to `sum`.
std::uint32_t addSum(std::uint32_t sum, const std::uint8_t* bytes, std::size_t size) {
    // Bytes are taken in pairs, high byte first, and an odd last byte counts as the high half of a
    // word: 01 02 03 gives 0x0102 + 0x0300 = 0x0402. Sums can therefore be chained through `sum`
    // only while each earlier piece has an even size.
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (size % 2)
        sum += static_cast<std::uint32_t>(bytes[size - 1] << 8);
    return sum;
}

// Adds the carries above 16 bits back in until none is left, then inverts. One pass may not do:
// 0x1ffff becomes 0x10000, then 1, and the result is 0xfffe.
std::uint16_t folded(std::uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xffff);
}

// High byte first, as network headers want it, whatever the host's own byte order.
void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 8);
    at[1] = static_cast<std::uint8_t>(value);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, static_cast<std::uint16_t>(value >> 16));
    put16(at + 2, static_cast<std::uint16_t>(value));
}

// Where libpcap's stream goes: gathered until a record, or the header,
// is whole, then handed to the files.
class PcapBytes {
public:
    explicit PcapBytes(CaptureFiles& files) : m_files(files) {}
    void headerEnded() {
        m_files.begin(m_bytes.data(), m_bytes.size());
        m_bytes.clear();
    }
    void recordEnded() {
        m_files.record(m_bytes.data(), m_bytes.size());
        m_bytes.clear();
    }

    // A stdio stream's writes, for libpcap.
    static ssize_t streamWrite(void* cookie, const char* bytes, std::size_t size) {
        std::vector<char>& into = static_cast<PcapBytes*>(cookie)->m_bytes;
        into.insert(into.end(), bytes, bytes + size);
        return static_cast<ssize_t>(size);
    }

private:
    CaptureFiles& m_files;
    std::vector<char> m_bytes;
};

} // namespace

// One loop's tap: its records into a ring of its own.
class PacketCapture::Ring final : public WireTap {
public:
    Ring(std::size_t bytes, std::atomic<std::uint32_t>& connections)
        : m_ring(bytes), m_connections(connections) {}

    std::uint32_t opened(const sockaddr_storage& local, const sockaddr_storage& peer) override {
        const std::uint32_t connection = ++m_connections;
        sockaddr_storage both[2] = {local, peer};
        m_ring.push(Kind::Opened, connection, wallNs(), reinterpret_cast<const char*>(both),
                    sizeof both);
        return connection;
    }
    void sent(std::uint32_t connection, const char* bytes, std::size_t size) override {
        m_ring.push(Kind::Sent, connection, wallNs(), bytes, size);
    }
    void received(std::uint32_t connection, const char* bytes, std::size_t size) override {
        m_ring.push(Kind::Received, connection, wallNs(), bytes, size);
    }
    void closed(std::uint32_t connection) override {
        m_ring.push(Kind::Closed, connection, wallNs(), nullptr, 0);
    }

    void drain(std::vector<char>& into) { m_ring.drain(into); }
    std::uint64_t lost() const { return m_ring.lost(); }

private:
    CaptureRecordRing m_ring;
    std::atomic<std::uint32_t>& m_connections;
};

// The records as packets, written with libpcap.
class PacketCapture::Writer {
public:
    Writer(CaptureFiles& files, CaptureLink link) : m_files(files), m_bytes(files), m_link(link) {
        cookie_io_functions_t io{};
        io.write = PcapBytes::streamWrite;
        m_stream = ::fopencookie(&m_bytes, "w", io);
        m_pcap = pcap_open_dead(link == CaptureLink::LineFrames ? LineFramesType : DLT_RAW, 65535);
        if (m_stream && m_pcap)
            m_dumper = pcap_dump_fopen(m_pcap, m_stream);
        if (m_dumper) {
            std::fflush(m_stream);
            m_bytes.headerEnded();
        }
    }
    ~Writer() { close(); }
    bool ok() const { return m_dumper != nullptr; }

    void write(const RecordHead& head, const char* bytes, std::size_t size) {
        if (m_link == CaptureLink::LineFrames) {
            frame(head, bytes, size);
            return;
        }
        if (head.kind == Kind::Opened) {
            sockaddr_storage both[2];
            std::memcpy(both, bytes, sizeof both);
            Stream& stream = m_streams[head.connection];
            stream.local = both[0];
            stream.peer = both[1];
            // The handshake, made up: the reader sees the stream begin.
            packet(head.atNs, stream, true, SYN, nullptr, 0);
            packet(head.atNs, stream, false, SYN | ACK, nullptr, 0);
            packet(head.atNs, stream, true, ACK, nullptr, 0);
            return;
        }
        const auto found = m_streams.find(head.connection);
        if (found == m_streams.end())
            return;
        Stream& stream = found->second;
        if (head.kind == Kind::Closed) {
            packet(head.atNs, stream, true, FIN | ACK, nullptr, 0);
            m_streams.erase(found);
            return;
        }
        packet(head.atNs, stream, head.kind == Kind::Sent, PSH | ACK, bytes, size);
    }
    // What was written so far into the file: each record ended whole.
    void flush() { m_files.flush(); }
    void close() {
        if (m_dumper) {
            pcap_dump_close(m_dumper); // closes the stream too
            m_dumper = nullptr;
            m_stream = nullptr;
        }
        if (m_stream) {
            std::fclose(m_stream);
            m_stream = nullptr;
        }
        if (m_pcap) {
            pcap_close(m_pcap);
            m_pcap = nullptr;
        }
    }

    // The first of the link types for users' own records.
    static constexpr int LineFramesType = 147;

private:
    // A serial line's frame: its direction, then its bytes.
    void frame(const RecordHead& head, const char* bytes, std::size_t size) {
        if (head.kind != Kind::Sent && head.kind != Kind::Received)
            return;
        m_packet.resize(1 + size);
        m_packet[0] = head.kind == Kind::Sent ? 0 : 1;
        std::memcpy(m_packet.data() + 1, bytes, size);
        dump(head.atNs);
    }
    void dump(std::uint64_t atNs) {
        if (!m_dumper)
            return; // the capture could not be begun, which finish() tells
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(atNs / 1'000'000'000u);
        header.ts.tv_usec = static_cast<suseconds_t>(atNs % 1'000'000'000u / 1000);
        header.caplen = header.len = static_cast<bpf_u_int32>(m_packet.size());
        pcap_dump(reinterpret_cast<u_char*>(m_dumper), &header, m_packet.data());
        // Each record handed over whole: a file never ends in half of one.
        std::fflush(m_stream);
        m_bytes.recordEnded();
    }

    static constexpr std::uint8_t FIN = 0x01, SYN = 0x02, PSH = 0x08, ACK = 0x10;
    struct Stream {
        sockaddr_storage local{};
        sockaddr_storage peer{};
        std::uint32_t localSeq = 1000; // the next byte's number, each way
        std::uint32_t peerSeq = 5000;
    };

    // One TCP packet of `stream`, from the local end when `outgoing`.
    void packet(std::uint64_t atNs, Stream& stream, bool outgoing, std::uint8_t flags,
                const char* bytes, std::size_t size) {
        const sockaddr_storage& from = outgoing ? stream.local : stream.peer;
        const sockaddr_storage& to = outgoing ? stream.peer : stream.local;
        // A reference, so that the step at the end of this method moves the stream's own number.
        // The acknowledgement is the other end's next byte.
        std::uint32_t& seq = outgoing ? stream.localSeq : stream.peerSeq;
        const std::uint32_t ack = outgoing ? stream.peerSeq : stream.localSeq;
        const bool v6 = from.ss_family == AF_INET6;
        const std::size_t ipSize = v6 ? 40 : 20;
        const std::size_t tcpSize = 20;
        // Starts from zeros, which the checksums rely on: each is summed while its own field is
        // still 0.
        m_packet.assign(ipSize + tcpSize + size, 0);
        std::uint8_t* ip = m_packet.data();
        std::uint8_t* tcp = ip + ipSize;
        std::uint16_t fromPort = 0;
        std::uint16_t toPort = 0;
        std::uint32_t pseudo = 0; // the pseudo-header's sum for the TCP checksum
        if (v6) {
            const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
            const auto& b = reinterpret_cast<const sockaddr_in6&>(to);
            ip[0] = 0x60;
            // IPv6 counts only what follows its header, while IPv4 below counts its header too:
            // for 12 bytes of payload, 32 here and 52 there.
            put16(ip + 4, static_cast<std::uint16_t>(tcpSize + size));
            ip[6] = IPPROTO_TCP;
            ip[7] = 64;
            std::memcpy(ip + 8, &a.sin6_addr, 16);
            std::memcpy(ip + 24, &b.sin6_addr, 16);
            fromPort = ntohs(a.sin6_port);
            toPort = ntohs(b.sin6_port);
            pseudo = addSum(0, ip + 8, 32);
        } else {
            const auto& a = reinterpret_cast<const sockaddr_in&>(from);
            const auto& b = reinterpret_cast<const sockaddr_in&>(to);
            ip[0] = 0x45;
            put16(ip + 2, static_cast<std::uint16_t>(ipSize + tcpSize + size));
            put16(ip + 4, m_ipId++);
            put16(ip + 6, 0x4000); // don't fragment
            ip[8] = 64;
            ip[9] = IPPROTO_TCP;
            std::memcpy(ip + 12, &a.sin_addr, 4);
            std::memcpy(ip + 16, &b.sin_addr, 4);
            // Comes after every other field of the header, since it covers them all.
            put16(ip + 10, folded(addSum(0, ip, 20)));
            fromPort = ntohs(a.sin_port);
            toPort = ntohs(b.sin_port);
            pseudo = addSum(0, ip + 12, 8);
        }
        put16(tcp, fromPort);
        put16(tcp + 2, toPort);
        put32(tcp + 4, seq);
        put32(tcp + 8, (flags & ACK) ? ack : 0);
        // The header's length in 4-byte words, in the upper half of the byte: 5 words are the 20
        // bytes of `tcpSize`.
        tcp[12] = 5 << 4;
        tcp[13] = flags;
        put16(tcp + 14, 65535);
        if (size)
            std::memcpy(tcp + tcpSize, bytes, size);
        // Completes the pseudo-header, which so far held just the two addresses, with the protocol
        // and the TCP length.
        pseudo += IPPROTO_TCP + static_cast<std::uint32_t>(tcpSize + size);
        put16(tcp + 16, folded(addSum(pseudo, tcp, tcpSize + size)));
        // SYN and FIN take up one number each, as TCP has it. After the handshake the local end
        // stands at 1001 and the peer at 5001; a request of 12 bytes then moves the local end to
        // 1013.
        seq += static_cast<std::uint32_t>(size) + ((flags & (SYN | FIN)) ? 1 : 0);
        dump(atNs);
    }

    CaptureFiles& m_files;
    PcapBytes m_bytes; // before the stream that writes into it
    CaptureLink m_link;
    std::FILE* m_stream = nullptr;
    pcap_t* m_pcap = nullptr;
    pcap_dumper_t* m_dumper = nullptr;
    std::map<std::uint32_t, Stream> m_streams;
    std::vector<std::uint8_t> m_packet;
    std::uint16_t m_ipId = 1;
};

// Shares 64 MiB among the loops, but gives each at least 1 MiB: 4 loops get 16 MiB each, 100 loops
// 1 MiB each. `loops` must not be 0, which the constructor sees to before it calls this.
std::size_t PacketCapture::RingBytes(int loops) {
    return std::max<std::size_t>(std::size_t{1} << 20,
                                 (std::size_t{64} << 20) / static_cast<std::size_t>(loops));
}

PacketCapture::PacketCapture(CaptureFiles& files, int loops, CaptureLink link)
    : m_files(files), m_writer(std::make_unique<Writer>(files, link)) {
    loops = std::max(loops, 1);
    for (int i = 0; i < loops; ++i)
        m_rings.push_back(std::make_unique<Ring>(RingBytes(loops), m_connections));
    m_thread = std::thread([this] { writeAll(); });
}

// Also serves when finish() was never called: the thread empties the rings before it ends, and the
// Writer's own destructor closes the dump.
PacketCapture::~PacketCapture() {
    m_closing = true;
    if (m_thread.joinable())
        m_thread.join();
}

WireTap& PacketCapture::tap(int loop) {
    return *m_rings[static_cast<std::size_t>(loop) % m_rings.size()];
}

void PacketCapture::writeAll() {
    std::vector<char> records;
    std::vector<std::pair<std::uint64_t, std::size_t>> order; // time, where in `records`
    for (;;) {
        // Read before the rings are drained. A record pushed before closing was set is then still
        // found by this pass, and the thread ends only after a pass that found nothing.
        const bool last = m_closing.load();
        records.clear();
        for (const auto& ring : m_rings)
            ring->drain(records);
        if (!records.empty()) {
            // In time order across the loops; each loop's own are in order.
            order.clear();
            for (std::size_t at = 0; at < records.size();) {
                RecordHead head;
                std::memcpy(&head, records.data() + at, sizeof head);
                order.emplace_back(head.atNs, at);
                at += head.size;
            }
            // Stable, so that records with the same time keep their ring's order and an Opened
            // stays ahead of its first Sent. Each batch is sorted by itself; nothing is moved into
            // a batch already written.
            std::stable_sort(order.begin(), order.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [atNs, at] : order) {
                RecordHead head;
                std::memcpy(&head, records.data() + at, sizeof head);
                m_writer->write(head, records.data() + at + sizeof head, head.size - sizeof head);
            }
            m_writer->flush();
        } else if (last) {
            return;
        } else {
            // The rings are polled, so a loop never has to wake the writer.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

bool PacketCapture::finish(QString& failure) {
    if (m_finished)
        return true;
    m_finished = true;
    const bool made = m_writer->ok();
    m_closing = true;
    if (m_thread.joinable())
        m_thread.join();
    m_writer->close();
    QString closing;
    const bool closed = m_files.close(closing);
    std::uint64_t lost = 0;
    for (const auto& ring : m_rings)
        lost += ring->lost();
    if (!made) {
        failure = QStringLiteral("the capture could not be begun");
        return false;
    }
    if (!closed) {
        failure = closing;
        return false;
    }
    if (lost) {
        failure = QStringLiteral("%1 packets were left out of the capture: its writer fell "
                                 "behind")
                      .arg(lost);
        return false;
    }
    return true;
}
