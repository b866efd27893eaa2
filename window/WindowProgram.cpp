// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowProgram.h"

#include "platform/EventDispatcher.h"
#include "platform/HostLookup.h"
#include "platform/TickCounter.h"
#include "platform/UserNotifier.h"
#include "platform/dioapi/DioLibrary.h"
#include "platform/netdio/ModbusNetDio.h"

#include <QApplication>

int RunWindowProgram(int& argc, char** argv, const FormOptions& options) {
    UseProgramEventDispatcher();
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppName);

    MonotonicTickCounter ticks;
    QtUserNotifier notifier;
    ModbusNetDio netdio;
    DioLibrary dio;
    SystemHostLookup hostLookup;
    frmPerf window(FormServices{ticks, notifier, netdio, dio, hostLookup}, options);
    window.show();
    return app.exec();
}
