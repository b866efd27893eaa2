// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FaultMode.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// A reply, or what the fault mode makes of it, as bytes to write after a delay.
struct ScheduledWrite {
    std::int64_t dueUs;
    std::string bytes;
};

// Turns each correct reply into the writes the chosen fault mode asks for.
class ReplyShaper {
public:
    explicit ReplyShaper(FaultMode mode) : m_mode(mode), m_random(12345) {}

    // Appends the writes for one reply, the first of them due at `dueUs`.
    void shape(const std::string& reply, std::int64_t dueUs, std::vector<ScheduledWrite>& out);
    // True once the hang-up mode has given its replies and the peer should go.
    bool hangupDue() const {
        return m_mode == FaultMode::Hangup && m_replies >= HangupAfterReplies;
    }

private:
    FaultMode m_mode;
    int m_replies = 0;
    std::mt19937 m_random;
};
