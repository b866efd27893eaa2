// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExchangeProtocol.h"
#include "RunEnd.h"

#include <cstddef>
#include <cstdint>
#include <optional>

class CheckedRule;
class WindowRule;

// Hands a rule back as the rule it is: a loop that keeps the thread is
// compiled for each rule, so that the rule's calls in it are inline and the
// window's loop carries nothing of a checked run's.
class ReplyRuleUser {
public:
    virtual void use(WindowRule& rule) = 0;
    virtual void use(CheckedRule& rule) = 0;

protected:
    ~ReplyRuleUser() = default;
};

// What a run's replies must be, what a time-out does and what is recorded:
// the one thing in which the window's tests and a scripted run differ. An
// engine is given its rule when it is made and never asks which one it has.
class ReplyRule {
public:
    virtual ~ReplyRule() = default;

    // The first request of a run goes out now.
    virtual void begin() = 0;
    // The bytes received so far, read as this rule reads replies.
    virtual ReplyReading read(const ExchangeProtocol& protocol, QByteArrayView received) const = 0;
    // The current exchange's reply was taken: counted, or one of the
    // warm-up's, the last of which begins the measurement afresh. A Modbus
    // exception reply carries its code; `part` is the module of a bus it
    // came from (ExchangeProtocol::currentPart).
    enum class Taken { Counted, WarmUp, WarmUpOver };
    virtual Taken replyTaken(ReplyFault fault, std::uint8_t exceptionCode, std::size_t part) = 0;
    // A frame came that is no reply to the current request: a Late or a
    // Stray reading, counted apart from the exchanges; `part` as above.
    virtual void otherReplyTaken(ReplyReading::Kind kind, std::size_t part = 0) = 0;
    // The line or connection was lost with `n` requests out, to `part`.
    virtual void requestsLost(std::uint64_t n, std::size_t part = 0) = 0;

    // Requests that overlap (several out at once on a connection): each
    // reply or time-out is taken with the time its own request went out,
    // both read off the rule's clock; one read serves all that came at once.
    virtual std::uint64_t nowNs() = 0;
    virtual Taken replyTakenAt(std::uint64_t now, std::uint64_t sentNs, ReplyFault fault,
                               std::uint8_t exceptionCode, std::size_t part) = 0;
    virtual void timedOutAt(std::uint64_t now, std::uint64_t sentNs, std::size_t part) = 0;
    // The kernel's time of the reply taken next (replyTakenAt), from its
    // request leaving to its arrival, where the connection knows it; `ns`,
    // the same reply's on the rule's clock.
    virtual void kernelTimeTaken(std::uint64_t ns, std::uint64_t kernelNs) = 0;
    // The period in which each link polls its parts once; 0: flat out.
    virtual std::uint64_t pollIntervalNs() const = 0;
    // A poll began, `lateNs` after its period's start (0: on time).
    virtual void polled(std::uint64_t lateNs) = 0;
    // An open loop's: the time between a link's requests; 0: none.
    virtual std::uint64_t sendIntervalNs() const = 0;
    // A request of the schedule went, `lateNs` after its time, held back
    // by slots all out or not.
    virtual void sentOnSchedule(std::uint64_t lateNs, bool heldBack) = 0;
    // The reply taken next (replyTakenAt) came `ns` after its request's
    // time in the schedule.
    virtual void correctedTimeTaken(std::uint64_t ns) = 0;
    // How many bytes waiting are worth a look (ExchangeProtocol).
    virtual qsizetype receiveThreshold(const ExchangeProtocol& protocol) const = 0;
    // How long a reply may take; 0: as long as it takes.
    virtual std::int32_t timeoutMs() const = 0;
    // With no time-out, whether the run ends only with a reply, however
    // late (the window's), rather than at its time.
    virtual bool waitsForEveryReply() const = 0;
    // Time passes with nothing taken: the steps and intervals passed are
    // told.
    virtual void passTime() = 0;

    // A device of a run of several (`count` parts from `first`) is lost
    // while the others go on, is tried again in vain, is back.
    virtual void deviceLost(std::size_t device, std::size_t first, std::size_t count) = 0;
    virtual void deviceTryFailed(std::size_t first, std::size_t count) = 0;
    virtual void deviceBack(std::size_t first, std::size_t count) = 0;
    virtual bool deviceDown(std::size_t first) const = 0;
    // Since when (ns from the run's start) the device whose outage is under
    // way is down, whether or not a try to reach it again has come yet.
    virtual std::optional<std::uint64_t> lostSinceNs(std::size_t first) const = 0;
    // Every device is lost: the time until one is back is down time.
    virtual void allDevicesLost() = 0;
    // Why the run must end before its time, if it must.
    virtual std::optional<RunEnd::Kind> endsEarly() const = 0;
    // Calls the user's use() for this rule's kind.
    virtual void lend(ReplyRuleUser& user) = 0;
};
