#include "TerminalView.h"

#include <cstdio>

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

void TerminalView::resultReady(const RunResult& result) {
    m_result = result;
    if (m_ended)
        m_ended();
}

void TerminalView::runStopped() {
    if (m_stopped)
        return;
    m_stopped = true;
    if (!m_chatty && !m_lastMessage.isEmpty())
        std::fprintf(stderr, "brindle: %s\n", qPrintable(m_lastMessage));
    if (m_ended)
        m_ended();
}
