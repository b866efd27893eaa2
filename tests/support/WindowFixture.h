#pragma once

#include "support/RecordingNotifier.h"
#include "support/ScriptedTicks.h"
#include "window/MessagesBox.h"
#include "window/frmPerf.h"

#include <QApplication>
#include <QtTest>
#include <memory>

// A window with a scripted tick counter and a notifier that records what
// the user would see.
struct WindowFixture {
    ScriptedTicks ticks;
    RecordingNotifier notifier;
    std::unique_ptr<frmPerf> window;

    explicit WindowFixture(FormStartValues start = {}) {
        window = std::make_unique<frmPerf>(FormServices{ticks, notifier}, start);
    }

    // Shows the window and makes it the active one, as a user sees it.
    bool showActive() {
        window->show();
        window->activateWindow();
        return QTest::qWaitForWindowActive(window.get());
    }

    // A click as the platform delivers it: through the native window, at
    // the middle of the control.
    void click(QWidget* target) {
        const QPoint pos = target->mapTo(window.get(), target->rect().center());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, pos);
    }

    QString text1() const { return window->Text1->text(); }
};
