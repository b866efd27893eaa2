// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModbusTcpFrames.h"
#include "measure/LinkRequests.h"
#include "measure/ReplyFault.h"
#include "platform/KernelStamps.h"
#include "settings/TestSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The requests of one Modbus/TCP connection that keeps `inFlight` of them
// outstanding. Each is numbered in its transaction identifier; a reply is
// matched to its request by the identifier, in whatever order the replies
// come, and checked as a single request's would be. A reply that carries
// the identifier of a request given up is late; one that carries no
// outstanding or late identifier is a stray, as are bytes that begin no
// frame. Behind a gateway the requests go to `units` in turn, the unit at
// `units[i]` being the run's part `firstPart + i`. Each reply carries the
// kernel's time from its request leaving to its arrival, where `stamps`,
// the connection's, sampled it. The frames are made once; a run allocates
// nothing.
class PipelinedExchange final : public LinkRequests {
public:
    PipelinedExchange(const ModbusRequest& request, std::int32_t inFlight,
                      const std::vector<std::uint8_t>& units, std::size_t firstPart,
                      KernelStamps& stamps);

    void reset() override;
    // All the requests in one.
    QByteArrayView refill(std::uint64_t now) override;
    QByteArrayView refillOne(std::uint64_t now, std::uint64_t intendedNs) override;
    // Bytes that can begin no frame are a bad reply (header) to the
    // request that has waited longest, the one a module answers first, or,
    // right behind a reply, make that reply too long; what waits is thrown
    // away.
    void received(QByteArrayView bytes, RequestSink& sink) override;
    void expire(std::uint64_t now, std::uint64_t timeoutNs, RequestSink& sink) override;
    void lose(RequestSink& sink) override;
    std::int32_t outstanding() const override;
    std::size_t cycle() const override { return m_frames.size(); }
    std::uint64_t oldestSentNs() const override;

private:
    struct Slot {
        QByteArray frame;
        std::uint64_t sentNs = 0;
        std::uint8_t unit = 0;        // its index in the units
        std::uint32_t lastByte = 0;   // its place in what the connection sent
        std::uint64_t intendedNs = 0; // an open loop's time for it; 0: none
        bool out = false;
    };
    RequestOutcome take(QByteArrayView frame);
    // The slot's request, the next unit's, out as sent at `now`, its bytes
    // behind those going.
    void fill(Slot& slot, std::uint64_t now);
    // Bytes that begin no frame: a bad reply to the oldest request out, or
    // a stray with none out.
    RequestOutcome noFrame();
    static std::uint16_t idOf(QByteArrayView frame) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame[0]) |
                                          (static_cast<std::uint8_t>(frame[1]) << 8));
    }

    std::vector<ModbusRequest> m_requests; // one to each unit
    std::vector<QByteArray> m_frames;      // their frames
    std::size_t m_firstPart = 0;
    std::size_t m_nextUnit = 0;
    std::vector<Slot> m_slots;
    // The unit each late identifier's request went to, behind a gateway.
    std::vector<std::uint8_t> m_lateUnit;
    QByteArray m_outgoing;
    QByteArray m_received;
    std::uint16_t m_nextId = 0;
    LateRequests m_late;
    KernelStamps& m_stamps;
    std::uint32_t m_sentBytes = 0; // on the connection, as its stamps count them
};
