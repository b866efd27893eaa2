// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExchangeProtocol.h"
#include "ReplyFault.h"

#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <utility>

// What became of one request of a link, or of bytes that came on it.
struct RequestOutcome {
    enum class Kind {
        Reply,      // the reply to a request out, good or bad
        Late,       // the reply to a request given up
        Stray,      // a frame that answers no request out
        TimedOut,   // a request out was given up
        Lost,       // a request out when the link was lost
        Unexpected, // not what the window's test counts: it says so and waits for more
    };
    Kind kind = Kind::Reply;
    std::uint64_t sentNs = 0; // when its request went out (Reply, TimedOut)
    ReplyFault fault = ReplyFault::None;
    std::uint8_t exceptionCode = 0;
    std::size_t part = 0;   // the run's part it belongs to
    qsizetype received = 0; // the bytes waiting (Unexpected)
    // The kernel's time from the request leaving to its reply arriving
    // (Reply); 0: not known.
    std::uint64_t kernelNs = 0;
    // When an open loop's schedule meant its request to go (Reply); 0: it
    // went as soon as it could.
    std::uint64_t intendedNs = 0;
};

// Where a link's requests tell what became of them.
class RequestSink {
public:
    virtual void take(const RequestOutcome& outcome) = 0;

protected:
    ~RequestSink() = default;
};

// The requests of one link: as many out at once as it keeps in flight
// (one on a half-duplex line), each to one of the run's parts. Times are
// the run's clock's (ReplyRule::nowNs).
class LinkRequests {
public:
    virtual ~LinkRequests() = default;

    // The link is new or made again: nothing is out, nothing is late.
    virtual void reset() = 0;
    // The requests for every free slot, as sent at `now`: the bytes to
    // write, valid until the next call; empty when none is free.
    virtual QByteArrayView refill(std::uint64_t now) = 0;
    // One request for a free slot, as sent at `now`, that an open loop's
    // schedule meant to go at `intendedNs`: its bytes, valid until the next
    // call; empty when no slot is free.
    virtual QByteArrayView refillOne(std::uint64_t now, std::uint64_t intendedNs) = 0;
    // The request written last was held back by the link and went out only
    // at `now`.
    virtual void sentAt(std::uint64_t /*now*/) {}
    // Takes the bytes that came and tells `sink` what they were.
    virtual void received(QByteArrayView bytes, RequestSink& sink) = 0;
    // Gives up the requests out for `timeoutNs` or more at `now`.
    virtual void expire(std::uint64_t now, std::uint64_t timeoutNs, RequestSink& sink) = 0;
    // The link was lost: each request out is told to `sink` as Lost, and
    // none is out any more.
    virtual void lose(RequestSink& sink) = 0;
    virtual std::int32_t outstanding() const = 0;
    // The requests of one poll of all its parts (a bus's units, a
    // gateway's).
    virtual std::size_t cycle() const { return 1; }
    // When the request that has waited longest went out; none: UINT64_MAX.
    virtual std::uint64_t oldestSentNs() const = 0;
    // What the window's test says of an Unexpected outcome.
    virtual QString unexpectedText(qsizetype /*received*/) const { return {}; }
};

// A sink that hands each outcome to a function.
template <typename Function> class SinkTo final : public RequestSink {
public:
    explicit SinkTo(Function function) : m_function(std::move(function)) {}
    void take(const RequestOutcome& outcome) override { m_function(outcome); }

private:
    Function m_function;
};
