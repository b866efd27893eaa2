// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipelinedExchange.h"

#include <optional>
#include <utility>

PipelinedExchange::PipelinedExchange(const ModbusRequest& request, std::int32_t inFlight,
                                     const std::vector<std::uint8_t>& units, std::size_t firstPart,
                                     KernelStamps& stamps)
    : m_firstPart(firstPart), m_stamps(stamps) {
    // Prepares one request and one frame per unit; without a list, the request's own unit is the
    // only one. From here on a slot's `unit` is an index into these lists and not the Modbus
    // address: units 5 and 9 are 0 and 1.
    for (const std::uint8_t unit :
         units.empty() ? std::vector<std::uint8_t>{request.unit} : units) {
        ModbusRequest one = request;
        one.unit = unit;
        m_requests.push_back(one);
        m_frames.push_back(ModbusTcpRequest(one));
    }
    // One entry per transaction identifier, to tell which unit a late reply belongs to. With a
    // single unit the index is known to be 0, and the table stays empty.
    if (m_frames.size() > 1)
        m_lateUnit.assign(65536, 0);
    m_slots.resize(static_cast<std::size_t>(std::max(1, inFlight)));
    // Each slot begins with a whole frame, since fill() only overwrites bytes within it.
    for (Slot& slot : m_slots)
        slot.frame = m_frames.front();
    // Enough for all slots to be sent at once: 16 requests of 12 bytes take 192.
    m_outgoing.reserve(m_frames.front().size() * static_cast<qsizetype>(m_slots.size()));
    // Room for every reply at once and more, so that reading allocates nothing.
    m_received.reserve(std::max<qsizetype>(4096, 2 * ModbusTcpReplyFrameLength(request) *
                                                     static_cast<qsizetype>(m_slots.size())));
}

// Forgets the requests in flight without telling a sink; lose() must come first if they are to be
// reported. The byte count starts again at 0, while the identifiers go on from where they were.
void PipelinedExchange::reset() {
    for (Slot& slot : m_slots)
        slot.out = false;
    m_received.resize(0);
    m_late.clear();
    m_sentBytes = 0;
}

// Frames a request for every free slot, to be sent in one piece. The view returned points into
// `m_outgoing` and holds until the next refill.
QByteArrayView PipelinedExchange::refill(std::uint64_t now) {
    m_outgoing.resize(0);
    for (Slot& slot : m_slots)
        if (!slot.out)
            fill(slot, now);
    return m_outgoing;
}

// Frames one request at most; the view is empty when no slot is free.
QByteArrayView PipelinedExchange::refillOne(std::uint64_t now, std::uint64_t intendedNs) {
    m_outgoing.resize(0);
    for (Slot& slot : m_slots)
        if (!slot.out) {
            fill(slot, now);
            // Set after fill(), which clears it.
            slot.intendedNs = intendedNs;
            break;
        }
    return m_outgoing;
}

void PipelinedExchange::fill(Slot& slot, std::uint64_t now) {
    if (m_frames.size() > 1) {
        // The next unit's frame; all are of one length, so the copy reuses
        // the slot's block.
        slot.unit = static_cast<std::uint8_t>(m_nextUnit);
        slot.frame.replace(0, slot.frame.size(), m_frames[m_nextUnit]);
        // The units take turns over all slots: with three of them, requests go to 0, 1, 2, 0 and
        // so on.
        m_nextUnit = (m_nextUnit + 1) % m_frames.size();
    }
    SetTransactionId(slot.frame, m_nextId++);
    // The identifier may still be marked late from its last use. Left so, a second copy of the new
    // request's reply would pass for a late one instead of a stray.
    m_late.reuse(slot.frame);
    slot.out = true;
    slot.sentNs = now;
    slot.intendedNs = 0;
    m_sentBytes += static_cast<std::uint32_t>(slot.frame.size());
    // The place of the frame's last byte in all that was sent since reset(), by which the stamps
    // are looked up: two frames of 12 bytes end at 11 and 23.
    slot.lastByte = m_sentBytes - 1;
    m_outgoing.append(slot.frame);
}

// Bytes may come cut anywhere, so they are gathered and read frame by frame. Each outcome is held
// back until the next bytes are looked at, as bytes that begin no frame still change the reply
// before them.
void PipelinedExchange::received(QByteArrayView bytes, RequestSink& sink) {
    m_received.append(bytes.data(), bytes.size());
    qsizetype at = 0;
    std::optional<RequestOutcome> last; // told once what follows it is known
    for (;;) {
        const QByteArrayView rest = QByteArrayView(m_received).sliced(at);
        const qsizetype length = ModbusTcpFrameLength(rest);
        if (length < 0) {
            // The bad bytes are laid to the reply just before them, which becomes too long unless
            // it already has a fault of its own.
            if (last && last->kind == RequestOutcome::Kind::Reply) {
                if (last->fault == ReplyFault::None)
                    last->fault = ReplyFault::Length;
            } else {
                // A late or stray frame takes no blame for them. It is told first, and emptied so
                // that it is not told again after the loop.
                if (last)
                    sink.take(*std::exchange(last, std::nullopt));
                sink.take(noFrame());
            }
            at = m_received.size();
            break;
        }
        // An unfinished frame waits in the buffer for the next call.
        if (length == 0 || rest.size() < length)
            break;
        if (last)
            sink.take(*last);
        last = take(rest.first(length));
        at += length;
    }
    if (last)
        sink.take(*last);
    // Removed once for all frames: of 24 bytes holding two frames of 10, the last 4 stay.
    m_received.remove(0, at);
}

void PipelinedExchange::expire(std::uint64_t now, std::uint64_t timeoutNs, RequestSink& sink) {
    bool expired = false;
    // A request expires once its age reaches the time-out exactly. The test against `sentNs` keeps
    // the unsigned difference from wrapping when `now` is the earlier of the two.
    for (Slot& slot : m_slots)
        if (slot.out && now >= slot.sentNs && now - slot.sentNs >= timeoutNs) {
            expired = true;
            slot.out = false;
            m_stamps.done(slot.lastByte);
            m_late.add(slot.frame);
            // Noted by identifier, because the slot may be asking another unit by the time the
            // late reply comes.
            if (!m_lateUnit.empty())
                m_lateUnit[idOf(slot.frame)] = slot.unit;
            sink.take({RequestOutcome::Kind::TimedOut, slot.sentNs, ReplyFault::None, 0,
                       m_firstPart + slot.unit});
        }
    // What came of a reply that no request waits for any more is thrown
    // away.
    if (expired && outstanding() == 0)
        m_received.resize(0);
}

// Reports every request in flight as lost and frees its slot. Unlike expire(), it marks none as
// late.
void PipelinedExchange::lose(RequestSink& sink) {
    for (Slot& slot : m_slots)
        if (slot.out) {
            slot.out = false;
            sink.take({RequestOutcome::Kind::Lost, slot.sentNs, ReplyFault::None, 0,
                       m_firstPart + slot.unit});
        }
}

// Gives UINT64_MAX when nothing is in flight; a caller must test for it before adding a time-out,
// which would wrap.
std::uint64_t PipelinedExchange::oldestSentNs() const {
    std::uint64_t oldest = UINT64_MAX;
    for (const Slot& slot : m_slots)
        if (slot.out && slot.sentNs < oldest)
            oldest = slot.sentNs;
    return oldest;
}

// For bytes with no readable frame, and so no identifier to go by: the request that has waited
// longest is taken as answered, with a Header fault. With none waiting they are a stray.
RequestOutcome PipelinedExchange::noFrame() {
    Slot* oldest = nullptr;
    for (Slot& slot : m_slots)
        if (slot.out && (!oldest || slot.sentNs < oldest->sentNs))
            oldest = &slot;
    if (!oldest)
        return {RequestOutcome::Kind::Stray, 0, ReplyFault::None, 0, m_firstPart};
    oldest->out = false;
    m_stamps.done(oldest->lastByte);
    return {RequestOutcome::Kind::Reply, oldest->sentNs, ReplyFault::Header, 0,
            m_firstPart + oldest->unit};
}

std::int32_t PipelinedExchange::outstanding() const {
    std::int32_t n = 0;
    for (const Slot& slot : m_slots)
        n += slot.out ? 1 : 0;
    return n;
}

RequestOutcome PipelinedExchange::take(QByteArrayView frame) {
    // A freed slot keeps its old identifier, so `out` must be tested too; otherwise a reply sent
    // twice would be counted twice.
    for (Slot& slot : m_slots)
        if (slot.out && frame[0] == slot.frame[0] && frame[1] == slot.frame[1]) {
            slot.out = false;
            const ModbusReplyCheck check =
                CheckModbusTcpReply(frame, slot.frame, m_requests[slot.unit]);
            return {RequestOutcome::Kind::Reply,
                    slot.sentNs,
                    check.fault,
                    check.exceptionCode,
                    m_firstPart + slot.unit,
                    0,
                    m_stamps.replied(slot.lastByte),
                    slot.intendedNs};
        }
    if (m_late.contains(frame)) {
        m_late.answered(frame);
        return {RequestOutcome::Kind::Late, 0, ReplyFault::None, 0,
                m_firstPart + (m_lateUnit.empty() ? 0 : m_lateUnit[idOf(frame)])};
    }
    // Nothing tells which unit a stray belongs to, so it goes to the device's first part.
    return {RequestOutcome::Kind::Stray, 0, ReplyFault::None, 0, m_firstPart};
}
