// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SimWindowOptions.h"
#include "platform/Readiness.h"
#include "platform/TickCounter.h"
#include "support/LocalHostLookup.h"
#include "support/RecordingNetDio.h"
#include "support/RecordingNotifier.h"
#include "support/ScriptedDio.h"
#include "support/ScriptedTicks.h"
#include "support/WindowControls.h"
#include "window/MessagesBox.h"
#include "window/frmPerf.h"

#include <QApplication>
#include <QtTest>
#include <memory>

enum class Clock { Scripted, Real };

// A window with a scripted (or the real) tick counter and a notifier that
// records what the user would see.
struct WindowFixture {
    ScriptedTicks ticks;
    MonotonicTickCounter realTicks;
    RecordingNotifier notifier;
    RecordingNetDio netdio;
    ScriptedDio dio;
    LocalHostLookup hostLookup;
    Readiness readiness;
    std::unique_ptr<frmPerf> window;
    std::unique_ptr<WindowControls> controls;

    // The window uses `library` as its module library and `driver` as its
    // driver library when given, else the recording and scripted ones.
    explicit WindowFixture(FormOptions options = {}, Clock clock = Clock::Scripted,
                           NetDioApi* library = nullptr, DioApi* driver = nullptr) {
        TickCounter& counter = clock == Clock::Real ? static_cast<TickCounter&>(realTicks) : ticks;
        window =
            std::make_unique<frmPerf>(FormServices{counter, notifier, library ? *library : netdio,
                                                   driver ? *driver : dio, hostLookup, readiness},
                                      options);
        controls = std::make_unique<WindowControls>(*window);
    }

    // The window's controls, by their object names.
    WindowControls& c() { return *controls; }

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

    QString text1() const { return controls->Text1->text(); }
};
