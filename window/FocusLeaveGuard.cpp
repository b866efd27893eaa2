// SPDX-License-Identifier: GPL-3.0-or-later
#include "FocusLeaveGuard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

FocusLeaveGuard::FocusLeaveGuard(QWidget* window) : QObject(window), m_window(window) {
    qApp->installEventFilter(this);
}

FocusLeaveGuard::~FocusLeaveGuard() {
    if (qApp)
        qApp->removeEventFilter(this);
}

void FocusLeaveGuard::guard(QWidget* box, Check check) {
    m_guarded.push_back({box, std::move(check)});
}

const FocusLeaveGuard::Guarded* FocusLeaveGuard::guardedWithFocus() const {
    QWidget* focused = QApplication::focusWidget();
    if (!focused)
        return nullptr;
    for (const Guarded& g : m_guarded) {
        if (g.box == focused)
            return &g;
    }
    return nullptr;
}

bool FocusLeaveGuard::wouldTakeFocus(QWidget* target, QEvent* event, const Guarded& from) const {
    const Qt::FocusPolicy needed = event->type() == QEvent::Wheel ? Qt::WheelFocus : Qt::ClickFocus;
    // The same walk as the toolkit's: the first enabled widget from the
    // target upwards whose policy takes the focus this way, up to its window.
    for (QWidget* w = target; w; w = w->parentWidget()) {
        QWidget* taker = w->focusProxy() ? w->focusProxy() : w;
        if (w->isEnabled() && (taker->focusPolicy() & needed) == needed)
            return taker != from.box && !from.box->isAncestorOf(taker);
        if (w->isWindow())
            break;
    }
    return false;
}

bool FocusLeaveGuard::runCheck(const Guarded& guarded) {
    m_checking = true;
    const bool accepted = guarded.check();
    m_checking = false;
    if (!accepted && m_window) {
        // A message box shown by the check took the activation; give it back.
        m_window->activateWindow();
        guarded.box->setFocus(Qt::OtherFocusReason);
    }
    return accepted;
}

bool FocusLeaveGuard::eventFilter(QObject* watched, QEvent* event) {
    if (m_checking || !m_window)
        return false;
    const QEvent::Type type = event->type();
    const bool pointer = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
                         type == QEvent::Wheel;
    if (!pointer && type != QEvent::KeyPress && type != QEvent::Shortcut)
        return false;

    // A press from the platform reaches the window's native window first,
    // and the toolkit moves the focus before the pressed widget's filters
    // run; so such presses are judged there, by the control under the
    // pointer. Presses sent straight to a widget are judged at the widget.
    QWidget* target = nullptr;
    if (pointer && m_window->windowHandle() && watched == m_window->windowHandle()) {
        const QPoint pos = static_cast<QSinglePointEvent*>(event)->position().toPoint();
        target = m_window->childAt(pos);
        if (!target)
            target = m_window;
    } else if (watched->isWidgetType()) {
        target = static_cast<QWidget*>(watched);
        if (target->window() != m_window)
            return false;
    } else {
        return false;
    }
    const Guarded* guarded = guardedWithFocus();
    if (!guarded)
        return false;

    bool moves = false;
    if (type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        moves = target == guarded->box &&
                (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) &&
                !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
    } else if (type == QEvent::Shortcut) {
        moves = target != guarded->box;
    } else {
        moves = wouldTakeFocus(target, event, *guarded);
    }
    if (!moves)
        return false;
    return !runCheck(*guarded);
}
