// SPDX-License-Identifier: GPL-3.0-or-later
#include "TerminalView.h"

#include <cstdio>

// Writes a run's messages and boxes to standard error, and stores the run's end before calling the
// owner back, so that the callback can already read it through end().
TerminalView::TerminalView(bool chatty, std::function<void()> ended)
    : m_chatty(chatty), m_ended(std::move(ended)) {}

void TerminalView::showMessage(const QString& text) {
    m_lastMessage = text;
    if (m_chatty)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

void TerminalView::showBox(const QString& text, const QString& title) {
    if (title.isEmpty())
        std::fprintf(stderr, "brindle: %s\n", qPrintable(text));
    else
        std::fprintf(stderr, "brindle: %s: %s\n", qPrintable(title), qPrintable(text));
}

void TerminalView::runEnded(const RunEnd& end) {
    // The first end stands until startAgain clears it; a later one is dropped without a callback.
    if (m_end)
        return;
    m_end = end;
    if (m_ended)
        m_ended();
}
