// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/RunView.h"

#include <QString>
#include <functional>
#include <optional>

// What a test reports, on a terminal: its messages go to standard error as
// they come when that is a terminal and the run is not quiet. A box is
// always written. The run's end is kept and handed on to `ended`; what it
// says is for the caller to write.
class TerminalView final : public RunView {
public:
    TerminalView(bool chatty, std::function<void()> ended);

    void showMessage(const QString& text) override;
    void showBox(const QString& text, const QString& title = QString()) override;
    void beep() override {}
    void paintNow() override {}
    void runEnded(const RunEnd& end) override;

    const std::optional<RunEnd>& end() const { return m_end; }
    // The test starts again (a run that reconnects): its end is to come.
    void startAgain() { m_end.reset(); }
    // The last message shown: what the device browser says when the driver
    // cannot list its devices.
    const QString& lastMessage() const { return m_lastMessage; }

private:
    bool m_chatty;
    std::function<void()> m_ended;
    std::optional<RunEnd> m_end;
    QString m_lastMessage;
};
