// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/UserNotifier.h"

#include <QStringList>
#include <functional>

// Records what the user would see: each message box (text and title) and
// each beep, in one log. A box returns at once unless `whileBoxOpen` is
// set, which then runs once, as if the user took that long to close it.
class RecordingNotifier final : public UserNotifier {
public:
    struct Box {
        QString text;
        QString title;
    };

    void messageBox(QWidget* parent, const QString& text, const QString& title) override;
    void beep() override;

    QList<Box> boxes;
    int beeps = 0;
    QStringList log; // "box:TEXT" and "beep", in order
    std::function<void()> whileBoxOpen;
    std::function<void()> onBeep;
};
