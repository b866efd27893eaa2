// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/ExchangeRecorder.h"

// One line on a terminal, written over about four times a second: the
// elapsed time of the run's duration (0: a run with no time limit), the
// exchanges and the rate so far.
class ProgressLine final : public RunProgress {
public:
    explicit ProgressLine(std::int32_t durationMs) : m_durationMs(durationMs) {}
    void progress(std::uint64_t elapsedNs, std::uint64_t exchanges) override;
    // Clears the line, if one was written.
    void clear();

private:
    std::int32_t m_durationMs;
    bool m_written = false;
};
