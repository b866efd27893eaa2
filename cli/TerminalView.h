#pragma once

#include "measure/RunView.h"

#include <QString>
#include <functional>
#include <optional>

// What a test reports, on a terminal: its messages go to standard error as
// they come when that is a terminal; otherwise only the one that explains
// why a run stopped. A box is always written. The run's end, with or
// without a result, is handed to `ended`.
class TerminalView final : public RunView {
public:
    TerminalView(bool chatty, std::function<void()> ended);

    void showMessage(const QString& text) override;
    void showBox(const QString& text, const QString& title = QString()) override;
    void beep() override {}
    void paintNow() override {}
    void resultReady(const RunResult& result) override;
    void runStopped() override;

    const std::optional<RunResult>& result() const { return m_result; }
    // The last message shown: why a run stopped, when it did.
    const QString& lastMessage() const { return m_lastMessage; }

private:
    bool m_chatty;
    std::function<void()> m_ended;
    std::optional<RunResult> m_result;
    bool m_stopped = false;
    QString m_lastMessage;
};
