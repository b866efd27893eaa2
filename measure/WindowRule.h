// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReplyRule.h"

// The window's rule: an exchange is done once enough bytes have come, the
// replies are never read, a module that does not answer is waited for as
// long as it takes, and nothing is recorded.
class WindowRule final : public ReplyRule {
public:
    void begin() override {}
    ReplyReading read(const ExchangeProtocol& protocol, QByteArrayView received) const override {
        return protocol.counted(received);
    }
    Taken replyTaken(ReplyFault, std::uint8_t, std::size_t) override { return Taken::Counted; }
    void otherReplyTaken(ReplyReading::Kind, std::size_t) override {}
    void requestsLost(std::uint64_t, std::size_t) override {}
    std::uint64_t nowNs() override { return 0; }
    Taken replyTakenAt(std::uint64_t, std::uint64_t, ReplyFault, std::uint8_t,
                       std::size_t) override {
        return Taken::Counted;
    }
    void timedOutAt(std::uint64_t, std::uint64_t, std::size_t) override {}
    void kernelTimeTaken(std::uint64_t, std::uint64_t) override {}
    std::uint64_t pollIntervalNs() const override { return 0; }
    void polled(std::uint64_t) override {}
    std::uint64_t sendIntervalNs() const override { return 0; }
    void sentOnSchedule(std::uint64_t, bool) override {}
    void correctedTimeTaken(std::uint64_t) override {}
    qsizetype receiveThreshold(const ExchangeProtocol& protocol) const override {
        return protocol.countedThreshold();
    }
    std::int32_t timeoutMs() const override { return 0; }
    bool waitsForEveryReply() const override { return true; }
    void passTime() override {}
    // The window's tests have one device and never reconnect.
    void deviceLost(std::size_t, std::size_t, std::size_t) override {}
    void deviceTryFailed(std::size_t, std::size_t) override {}
    void deviceBack(std::size_t, std::size_t) override {}
    bool deviceDown(std::size_t) const override { return false; }
    std::optional<std::uint64_t> lostSinceNs(std::size_t) const override { return std::nullopt; }
    void allDevicesLost() override {}
    std::optional<RunEnd::Kind> endsEarly() const override { return std::nullopt; }
    void lend(ReplyRuleUser& user) override { user.use(*this); }
};
