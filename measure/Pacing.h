// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// The pace of a link's polls (--poll-interval): one poll each period, a
// request to each of its parts in turn, back to back, one at a time. A
// poll whose period began while the last one's replies were still out is
// late, and goes at once; the periods stay on their grid, and those it
// overran are passed over. Times are the run's clock, in ns; nothing here
// reads it.
class PollPace {
public:
    explicit PollPace(std::uint64_t periodNs = 0) : m_periodNs(periodNs) {}

    // What the link's next request does at `now`, nothing being out: it
    // goes, or it waits `waitNs` for its period. A request that begins a
    // poll says how late the poll began (0: on time).
    struct Step {
        bool go = false;
        std::uint64_t waitNs = 0;
        std::optional<std::uint64_t> lateNs;
    };
    // `perPoll`: the requests of one poll, the link's parts.
    Step next(std::uint64_t now, std::size_t perPoll) {
        if (m_left > 0) {
            --m_left; // the poll under way asks its next part at once
            return {true, 0, std::nullopt};
        }
        if (!m_begun) {
            m_dueNs = now; // the first poll: now
            m_begun = true;
        }
        if (now < m_dueNs) {
            m_waited = true;
            return {false, m_dueNs - now, std::nullopt};
        }
        const std::uint64_t late = m_waited ? 0 : now - m_dueNs;
        m_waited = false;
        m_dueNs += ((now - m_dueNs) / m_periodNs + 1) * m_periodNs;
        m_left = perPoll > 0 ? perPoll - 1 : 0;
        return {true, 0, late};
    }
    // The link was made again: it polls at once, and keeps the pace from
    // there.
    void restart() { *this = PollPace(m_periodNs); }

private:
    std::uint64_t m_periodNs;
    std::uint64_t m_dueNs = 0; // when the next poll's period begins
    bool m_begun = false;      // the first poll came
    std::size_t m_left = 0;    // requests left of the poll under way
    bool m_waited = false;     // it waited for its period to begin
};

// An open loop's schedule for one link (--rate): a request every
// `intervalNs` from the first, sent at its time whether or not the replies
// are in, as far as the link's slots allow. A request that finds every slot
// out is held back until one frees, and those behind it with it; each
// request keeps the time it was to go.
class SendSchedule {
public:
    explicit SendSchedule(std::uint64_t intervalNs = 0) : m_intervalNs(intervalNs) {}

    // The time the next request was to go, if it has come by `now`.
    std::optional<std::uint64_t> due(std::uint64_t now) {
        if (!m_begun) {
            m_firstNs = now;
            m_begun = true;
        }
        const std::uint64_t intended = m_firstNs + m_sent * m_intervalNs;
        if (intended > now)
            return std::nullopt;
        return intended;
    }
    // The request due went.
    void sent() { ++m_sent; }
    // It found every slot out: it and those behind it wait for one.
    void heldBack() { m_heldBack = true; }
    // Whether the requests going now were held back; after caught up,
    // those that go at their time were not.
    bool wasHeldBack() const { return m_heldBack; }
    // Every request due by `now` went: how long until the next one's time.
    std::uint64_t caughtUp(std::uint64_t now) {
        m_heldBack = false;
        return m_firstNs + m_sent * m_intervalNs - now;
    }
    // The link was made again: its schedule begins again.
    void restart() { *this = SendSchedule(m_intervalNs); }

private:
    std::uint64_t m_intervalNs;
    std::uint64_t m_firstNs = 0; // when the schedule began
    bool m_begun = false;
    std::uint64_t m_sent = 0; // requests of it that went
    bool m_heldBack = false;
};
