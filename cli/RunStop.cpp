// SPDX-License-Identifier: GPL-3.0-or-later
#include "RunStop.h"

// Remembers a stop once asked, so a flag watched later is set at once.
void OwnStop::watch(std::atomic<bool>& flag) {
    m_flag = &flag;
    if (m_stopped)
        flag.store(true, std::memory_order_relaxed);
}

void OwnStop::unwatch() {
    m_flag = nullptr;
}

void OwnStop::stop() {
    m_stopped = true;
    if (m_flag)
        m_flag->store(true, std::memory_order_relaxed);
    // Comes last, so listeners find any watched flag already set.
    emit stopAsked();
}
