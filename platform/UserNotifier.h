// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

// What the window shows the user outside its own controls: modal message
// boxes (OK button only, no icon) and the default beep.
class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    // Returns once the user has closed the box.
    virtual void messageBox(QWidget* parent, const QString& text, const QString& title) = 0;
    virtual void beep() = 0;
};

class QtUserNotifier final : public UserNotifier {
public:
    void messageBox(QWidget* parent, const QString& text, const QString& title) override;
    void beep() override;
};
