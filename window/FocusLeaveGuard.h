// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

class QWidget;

// Runs a box's check when the keyboard focus is about to leave it for
// another control of the same window, and can refuse the move.
//
// Reverting the focus after the fact is no veto: the target has already
// received it, and a clicked button still emits its click. So the guard
// catches the events that would move the focus (a mouse press or wheel on
// another control that takes the focus that way, Tab and Backtab, a
// shortcut) before they reach their target, runs the check there, and
// swallows the event when the check refuses.
class FocusLeaveGuard final : public QObject {
    Q_OBJECT
public:
    // Returns true to let the focus move.
    using Check = std::function<bool()>;

    explicit FocusLeaveGuard(QWidget* window);
    ~FocusLeaveGuard() override;

    void guard(QWidget* box, Check check);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Guarded {
        QWidget* box;
        Check check;
    };

    const Guarded* guardedWithFocus() const;
    bool wouldTakeFocus(QWidget* target, QEvent* event, const Guarded& from) const;
    bool runCheck(const Guarded& guarded);

    QPointer<QWidget> m_window;
    std::vector<Guarded> m_guarded;
    bool m_checking = false;
};
