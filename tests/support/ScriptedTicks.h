// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/Ticks.h"
#include "platform/TickCounter.h"

#include <deque>

// A tick counter that hands out scripted values, then repeats the last one
// plus `step` for every further read.
class ScriptedTicks final : public TickCounter {
public:
    explicit ScriptedTicks(std::int32_t start = 1000, std::int32_t step = 1)
        : m_next(start), m_step(step) {}

    void script(std::deque<std::int32_t> values) { m_script = std::move(values); }
    void setNext(std::int32_t next, std::int32_t step) {
        m_next = next;
        m_step = step;
    }
    int reads() const { return m_reads; }

    std::int32_t GetTickCount() override {
        ++m_reads;
        if (!m_script.empty()) {
            const std::int32_t v = m_script.front();
            m_script.pop_front();
            m_next = TickAfter(v, m_step);
            return v;
        }
        const std::int32_t v = m_next;
        m_next = TickAfter(m_next, m_step);
        return v;
    }

private:
    std::deque<std::int32_t> m_script;
    std::int32_t m_next;
    std::int32_t m_step;
    int m_reads = 0;
};
