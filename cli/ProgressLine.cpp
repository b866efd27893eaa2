// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgressLine.h"

#include <cstdio>

// Keeps one status line on standard error: an update returns to the first column, prints over the
// old text, erases what a longer one left behind and flushes, since no newline ends it. clear()
// blanks the line if one was written.
void ProgressLine::progress(std::uint64_t elapsedNs, std::uint64_t exchanges) {
    const double seconds = static_cast<double>(elapsedNs) / 1e9;
    const double rate = seconds > 0 ? static_cast<double>(exchanges) / seconds : 0.0;
    const auto count = static_cast<unsigned long long>(exchanges);
    if (m_durationMs > 0)
        std::fprintf(stderr, "\r%.2f s of %.2f s, %llu exchanges, %.1f msg/sec\033[K", seconds,
                     m_durationMs / 1000.0, count, rate);
    else
        std::fprintf(stderr, "\r%.2f s, %llu exchanges, %.1f msg/sec\033[K", seconds, count, rate);
    std::fflush(stderr);
    m_written = true;
}

void ProgressLine::clear() {
    if (m_written)
        std::fputs("\r\033[K", stderr);
    m_written = false;
}
