// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplyShaper.h"

// Appends to the caller's list the writes that one reply becomes under the mode: none for a silent
// unit, two for a split reply, one otherwise, while the count kept here for every mode lets the
// hang-up test tell when enough replies have passed.
void ReplyShaper::shape(const std::string& reply, std::int64_t dueUs,
                        std::vector<ScheduledWrite>& out) {
    ++m_replies;
    switch (m_mode) {
    case FaultMode::None:
    case FaultMode::Hangup:
        out.push_back({dueUs, reply});
        break;
    case FaultMode::Silent:
        break;
    case FaultMode::Short:
        out.push_back({dueUs, reply.substr(0, reply.size() - 1)});
        break;
    case FaultMode::Double:
        out.push_back({dueUs, reply + reply});
        break;
    case FaultMode::Garbage: {
        std::string junk(reply.size(), '\0');
        for (char& c : junk)
            c = static_cast<char>(m_random() & 0xFF);
        out.push_back({dueUs, junk});
        break;
    }
    case FaultMode::Split: {
        // An odd size leaves the longer part for later: 7 bytes go as 3 and then 4.
        const std::size_t half = reply.size() / 2;
        out.push_back({dueUs, reply.substr(0, half)});
        out.push_back({dueUs + SplitPauseMs * 1000, reply.substr(half)});
        break;
    }
    case FaultMode::Slow:
        out.push_back({dueUs + SlowPauseMs * 1000, reply});
        break;
    }
}
