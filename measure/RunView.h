// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunEnd.h"

#include <QString>

// What a test reports to while it runs: the one narrow way from a test to
// whoever shows it (the window, or a terminal).
class RunView {
public:
    virtual ~RunView() = default;
    // Replaces the whole text of the messages.
    virtual void showMessage(const QString& text) = 0;
    // A modal box with an OK button only and no icon; returns once it is
    // closed. An empty title means the application's name.
    virtual void showBox(const QString& text, const QString& title = QString()) = 0;
    virtual void beep() = 0;
    // Shows what was reported so far at once, before a test that keeps the
    // thread goes on.
    virtual void paintNow() = 0;
    // The run is over, or could not start: how, as one value.
    virtual void runEnded(const RunEnd& end) = 0;
};
