// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowProgram.h"

#include "platform/EventDispatcher.h"
#include "platform/HostLookup.h"
#include "platform/QtMessages.h"
#include "platform/Readiness.h"
#include "platform/TickCounter.h"
#include "platform/UserNotifier.h"
#include "platform/dioapi/DioLibrary.h"
#include "platform/netdio/ModbusNetDio.h"
#include "settings/ExitStatus.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

namespace {

const char* const NeedsDisplayText =
    "brindle: the window needs a display (X11 or Wayland), and none could be reached;\n"
    "'brindle run', 'brindle list' and 'brindle doctor' need none.\n";

// A variable set to an empty string counts as unset. QT_QPA_PLATFORM alone is enough, since a
// platform such as offscreen needs no display server.
bool displayNamed() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int RunWindowProgram(int& argc, char** argv, const FormOptions& options) {
    if (!displayNamed()) {
        std::fputs(NeedsDisplayText, stderr);
        return ExitCutShort;
    }
    // A display that is named and cannot be reached ends the toolkit's start
    // with a fatal message about its plugins; say what it means instead.
    FilterQtMessages([](QtMsgType type, const QString& message) {
        const bool aboutDisplay = message.contains(QLatin1String("connect to display")) ||
                                  message.contains(QLatin1String("platform plugin"));
        if (aboutDisplay && type == QtFatalMsg) {
            std::fputs(NeedsDisplayText, stderr);
            // _Exit runs no destructors or atexit handlers and need not flush streams, so the text
            // is pushed out first.
            std::fflush(stderr);
            std::_Exit(ExitCutShort);
        }
        return aboutDisplay;
    });
    // Qt creates its own event dispatcher while QApplication is constructed unless one is already
    // installed, so this comes first.
    UseProgramEventDispatcher();
    // QApplication keeps the reference to argc, so the caller's variable must outlive app.
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppName);

    // The window holds references to these services. Locals are destroyed in reverse order, so
    // declaring them first keeps them alive while its destructor stops running tests.
    MonotonicTickCounter ticks;
    QtUserNotifier notifier;
    ModbusNetDio netdio;
    DioLibrary dio(ProgramDioBackends());
    SystemHostLookup hostLookup;
    Readiness readiness;
    frmPerf window(FormServices{ticks, notifier, netdio, dio, hostLookup, readiness}, options);
    window.show();
    return app.exec();
}
