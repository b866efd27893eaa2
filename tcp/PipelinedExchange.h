// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModbusTcpFrames.h"
#include "measure/ReplyFault.h"
#include "settings/TestSettings.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// What became of one request of a connection with several outstanding.
struct PipelinedOutcome {
    enum class Kind {
        Reply,   // the reply to an outstanding request, good or bad
        Late,    // the reply to a request given up
        Stray,   // a frame that answers no outstanding request, or bytes that are no frame
        TimedOut // an outstanding request was given up
    };
    Kind kind = Kind::Reply;
    std::uint64_t sentNs = 0; // when its request went out (Reply, TimedOut)
    ReplyFault fault = ReplyFault::None;
    std::uint8_t exceptionCode = 0;
    std::size_t part = 0; // the run's part it belongs to (Reply, TimedOut, Late)
};

// The requests of one Modbus/TCP connection that keeps `inFlight` of them
// outstanding. Each is numbered in its transaction identifier; a reply is
// matched to its request by the identifier, in whatever order the replies
// come, and checked as a single request's would be. A reply that carries
// the identifier of a request given up is late; one that carries no
// outstanding or late identifier is a stray, as are bytes that begin no
// frame. Behind a gateway the requests go to `units` in turn, the unit at
// `units[i]` being the run's part `firstPart + i`. The frames are made
// once; a run allocates nothing.
class PipelinedExchange {
public:
    PipelinedExchange(const ModbusRequest& request, std::int32_t inFlight,
                      const std::vector<std::uint8_t>& units = {}, std::size_t firstPart = 0);

    // A new connection: nothing is outstanding, nothing is late.
    void reset();

    // Numbers a request for every free slot, as sent at `now`; the bytes to
    // write, all the requests in one, are valid until the next call.
    QByteArrayView refill(std::uint64_t now);

    // Takes the bytes that came and tells `outcome` what each whole frame
    // among them was. Bytes that can begin no frame are a bad reply
    // (header) to the request that has waited longest, the one a module
    // answers first, or, right behind a reply, make that reply too long;
    // what waits is thrown away.
    template <typename Sink> void received(QByteArrayView bytes, Sink&& outcome) {
        m_received.append(bytes.data(), bytes.size());
        qsizetype at = 0;
        std::optional<PipelinedOutcome> last; // told once what follows it is known
        for (;;) {
            const QByteArrayView rest = QByteArrayView(m_received).sliced(at);
            const qsizetype length = ModbusTcpFrameLength(rest);
            if (length < 0) {
                if (last && last->kind == PipelinedOutcome::Kind::Reply) {
                    if (last->fault == ReplyFault::None)
                        last->fault = ReplyFault::Length;
                } else {
                    if (last)
                        outcome(*std::exchange(last, std::nullopt));
                    noFrame(outcome);
                }
                at = m_received.size();
                break;
            }
            if (length == 0 || rest.size() < length)
                break;
            if (last)
                outcome(*last);
            last = take(rest.first(length));
            at += length;
        }
        if (last)
            outcome(*last);
        m_received.remove(0, at);
    }

    // Gives up the requests sent more than `timeoutNs` before `now`.
    template <typename Sink>
    void expire(std::uint64_t now, std::uint64_t timeoutNs, Sink&& outcome) {
        bool expired = false;
        for (Slot& slot : m_slots)
            if (slot.out && now - slot.sentNs > timeoutNs) {
                expired = true;
                slot.out = false;
                m_late.add(slot.frame);
                if (!m_lateUnit.empty())
                    m_lateUnit[idOf(slot.frame)] = slot.unit;
                outcome(PipelinedOutcome{PipelinedOutcome::Kind::TimedOut, slot.sentNs,
                                         ReplyFault::None, 0, m_firstPart + slot.unit});
            }
        // What came of a reply that no request waits for any more is
        // thrown away.
        if (expired && outstanding() == 0)
            m_received.resize(0);
    }

    // When the request that has waited longest went out; none: UINT64_MAX.
    std::uint64_t oldestSentNs() const {
        std::uint64_t oldest = UINT64_MAX;
        for (const Slot& slot : m_slots)
            if (slot.out && slot.sentNs < oldest)
                oldest = slot.sentNs;
        return oldest;
    }

    // Requests out now.
    std::int32_t outstanding() const;
    // The connection was lost: each request out is told to `lost` with its
    // part, and none is out any more.
    template <typename Sink> void lose(Sink&& lost) {
        for (Slot& slot : m_slots)
            if (slot.out) {
                slot.out = false;
                lost(m_firstPart + slot.unit);
            }
    }

private:
    struct Slot {
        QByteArray frame;
        std::uint64_t sentNs = 0;
        std::uint8_t unit = 0; // its index in the units
        bool out = false;
    };
    PipelinedOutcome take(QByteArrayView frame);
    // Bytes that begin no frame: a bad reply to the oldest request out, or
    // a stray with none out.
    template <typename Sink> void noFrame(Sink&& outcome) {
        Slot* oldest = nullptr;
        for (Slot& slot : m_slots)
            if (slot.out && (!oldest || slot.sentNs < oldest->sentNs))
                oldest = &slot;
        if (!oldest) {
            outcome(PipelinedOutcome{PipelinedOutcome::Kind::Stray, 0, ReplyFault::None, 0,
                                     m_firstPart});
            return;
        }
        oldest->out = false;
        outcome(PipelinedOutcome{PipelinedOutcome::Kind::Reply, oldest->sentNs, ReplyFault::Header,
                                 0, m_firstPart + oldest->unit});
    }
    static std::uint16_t idOf(QByteArrayView frame) {
        return static_cast<std::uint16_t>(static_cast<std::uint8_t>(frame[0]) |
                                          (static_cast<std::uint8_t>(frame[1]) << 8));
    }

    std::vector<ModbusRequest> m_requests; // one to each unit
    std::vector<QByteArray> m_frames;      // their frames
    std::size_t m_firstPart = 0;
    std::size_t m_nextUnit = 0;
    std::vector<Slot> m_slots;
    // The unit each late identifier's request went to.
    // The unit each late identifier's request went to, behind a gateway.
    std::vector<std::uint8_t> m_lateUnit;
    QByteArray m_outgoing;
    QByteArray m_received;
    std::uint16_t m_nextId = 0;
    LateRequests m_late;
};
