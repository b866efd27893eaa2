// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// The outages of a run that reconnects: from the device lost to the run
// measuring again, or to its end when it never did.
struct Outages {
    // One outage, in ns from the run's start.
    struct Span {
        std::uint64_t startNs = 0;
        std::uint64_t endNs = 0;
        bool cameBack = true;          // false: the run ended while it lasted
        std::uint64_t failedTries = 0; // tries to reach the device again that failed
        std::size_t device = 0;        // which of a run's devices (targets) it was
    };
    // The spans kept: a soak that loses its device this often says enough.
    static constexpr std::size_t KeptSpans = 1000;

    std::uint64_t count = 0;
    std::uint64_t totalNs = 0;
    std::uint64_t longestNs = 0;
    std::vector<Span> spans; // the first KeptSpans
    // The run ended with its device lost, and tried to reach it again in
    // vain: it never measured again. (One whose end came before the first
    // try has no word on whether it would have.)
    bool endedDown() const {
        return !spans.empty() && !spans.back().cameBack && spans.back().failedTries > 0;
    }
    void add(const Span& span) {
        const std::uint64_t down = span.endNs - span.startNs;
        ++count;
        totalNs += down;
        longestNs = std::max(longestNs, down);
        if (spans.size() < KeptSpans)
            spans.push_back(span);
    }
    // Adds the outages of another run of the same time, its devices
    // numbered from `firstDevice` here: the spans kept are the earliest of
    // both.
    void add(const Outages& other, std::size_t firstDevice) {
        count += other.count;
        totalNs += other.totalNs;
        longestNs = std::max(longestNs, other.longestNs);
        for (Span span : other.spans) {
            span.device += firstDevice;
            spans.push_back(span);
        }
        std::stable_sort(spans.begin(), spans.end(),
                         [](const Span& a, const Span& b) { return a.startNs < b.startNs; });
        if (spans.size() > KeptSpans)
            spans.resize(KeptSpans);
    }
};

// One device's outages as they come: lost, tries that fail, back.
class OutageLog {
public:
    // Lost at `now` (ns from the run's start); lost again while down is the
    // same outage.
    void lost(std::uint64_t now, std::size_t device = 0) {
        if (m_down)
            return;
        m_down = true;
        m_start = now;
        m_tries = 0;
        m_device = device;
    }
    void tryFailed() {
        if (m_down)
            ++m_tries;
    }
    // The outage under way ends at `now`; `cameBack` false: the run ended
    // while it lasted. Returns its span.
    Outages::Span back(std::uint64_t now, bool cameBack = true) {
        const Outages::Span span{m_start, now, cameBack, m_tries, m_device};
        if (m_down)
            m_outages.add(span);
        m_down = false;
        m_tries = 0;
        return span;
    }
    bool down() const { return m_down; }
    // The outage under way: since when, and the tries that failed in it.
    std::uint64_t since() const { return m_start; }
    std::uint64_t tries() const { return m_tries; }
    std::size_t device() const { return m_device; }
    // How long the outage under way has lasted at `now`.
    std::uint64_t openNs(std::uint64_t now) const { return m_down ? now - m_start : 0; }
    // The time down up to `now`, the outage under way included.
    std::uint64_t downNs(std::uint64_t now) const {
        return m_outages.totalNs + (m_down ? now - m_start : 0);
    }
    const Outages& outages() const { return m_outages; }
    // The same log, its device numbered from `firstDevice`.
    OutageLog renumbered(std::size_t firstDevice) const {
        OutageLog log;
        log.m_outages.add(m_outages, firstDevice);
        log.m_down = m_down;
        log.m_start = m_start;
        log.m_tries = m_tries;
        log.m_device = m_device + firstDevice;
        return log;
    }

private:
    Outages m_outages;
    bool m_down = false;
    std::uint64_t m_start = 0;
    std::uint64_t m_tries = 0;
    std::size_t m_device = 0;
};
