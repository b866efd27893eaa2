// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExchangeRecorder.h"
#include "ReplyRule.h"

// A scripted run's rule: each reply is read as a frame of its protocol and
// checked, a reply not complete within the time-out is given up and the
// next request goes out, a late reply is known and not counted, and every
// exchange is recorded. The run ends early at the recorder's error limit or
// when a stop is asked of it.
class CheckedRule final : public ReplyRule {
public:
    explicit CheckedRule(ExchangeRecorder& recorder) : m_record(recorder) {}

    void begin() override { m_record.begin(); }
    ReplyReading read(const ExchangeProtocol& protocol, QByteArrayView received) const override {
        return protocol.checked(received);
    }
    Taken replyTaken(ReplyFault fault, std::uint8_t exceptionCode, std::size_t part) override {
        m_record.exchangeDone(fault, exceptionCode, part);
        return warmUp();
    }
    void otherReplyTaken(ReplyReading::Kind kind, std::size_t part) override {
        if (kind == ReplyReading::Kind::Late)
            m_record.lateReply(part);
        else
            m_record.strayReply(part);
    }
    void requestsLost(std::uint64_t n, std::size_t part) override {
        m_record.requestsLost(n, part);
    }
    std::uint64_t nowNs() override { return m_record.nowNs(); }
    Taken replyTakenAt(std::uint64_t now, std::uint64_t sentNs, ReplyFault fault,
                       std::uint8_t exceptionCode, std::size_t part) override {
        m_record.replyAt(now, sentNs, fault, exceptionCode, part);
        return warmUp();
    }
    void timedOutAt(std::uint64_t now, std::uint64_t sentNs, std::size_t part) override {
        m_record.timedOutAt(now, sentNs, part);
    }
    void kernelTimeTaken(std::uint64_t ns, std::uint64_t kernelNs) override {
        m_record.kernelTime(ns, kernelNs);
    }
    std::uint64_t pollIntervalNs() const override { return m_record.plan().pollIntervalNs; }
    void polled(std::uint64_t lateNs) override { m_record.polled(lateNs); }
    std::uint64_t sendIntervalNs() const override { return m_record.plan().sendIntervalNs; }
    void sentOnSchedule(std::uint64_t lateNs, bool heldBack) override {
        m_record.sentOnSchedule(lateNs, heldBack);
    }
    void correctedTimeTaken(std::uint64_t ns) override { m_record.correctedTime(ns); }
    qsizetype receiveThreshold(const ExchangeProtocol& protocol) const override {
        return protocol.checkedThreshold();
    }
    std::int32_t timeoutMs() const override { return m_record.plan().timeoutMs; }
    bool waitsForEveryReply() const override { return false; }
    void passTime() override { m_record.passTime(); }
    void deviceLost(std::size_t device, std::size_t first, std::size_t count) override {
        m_record.deviceLost(device, first, count);
    }
    void deviceTryFailed(std::size_t first, std::size_t count) override {
        m_record.deviceTryFailed(first, count);
    }
    void deviceBack(std::size_t first, std::size_t count) override {
        m_record.deviceBack(first, count);
    }
    bool deviceDown(std::size_t first) const override { return m_record.deviceDown(first); }
    std::optional<std::uint64_t> lostSinceNs(std::size_t first) const override {
        const OutageLog& outage = m_record.deviceOutage(first);
        if (!outage.down())
            return std::nullopt;
        return outage.since();
    }
    void allDevicesLost() override { m_record.suspend(); }
    std::optional<RunEnd::Kind> endsEarly() const override {
        if (m_record.stopRequested())
            return RunEnd::Kind::Interrupted;
        if (m_record.errorsReached())
            return RunEnd::Kind::ErrorLimit;
        if (m_record.silent())
            return RunEnd::Kind::Silent;
        return std::nullopt;
    }
    void lend(ReplyRuleUser& user) override { user.use(*this); }

private:
    // Whether the reply just recorded counts, or was one of the warm-up's.
    Taken warmUp() {
        if (!m_record.warmingUp())
            return Taken::Counted;
        return m_record.endWarmUpWhenDone() ? Taken::WarmUpOver : Taken::WarmUp;
    }

    ExchangeRecorder& m_record;
};
