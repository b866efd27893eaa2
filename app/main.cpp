#include "AppOptions.h"
#include "platform/HostLookup.h"
#include "platform/TickCounter.h"
#include "platform/UserNotifier.h"
#include "platform/dioapi/DioLibrary.h"
#include "platform/netdio/ModbusNetDio.h"
#include "window/frmPerf.h"

#include <QApplication>
#include <csignal>

int main(int argc, char** argv) {
    // A peer that closes its end must end a test with a message, not the program.
    std::signal(SIGPIPE, SIG_IGN);

    AppOptions options;
    {
        // The command line is read before the window toolkit starts, so that
        // --help and option errors need no display.
        QCoreApplication reader(argc, argv);
        QCoreApplication::setApplicationName(AppName);
        if (const auto exitStatus = ParseAppOptions(QCoreApplication::arguments(), options))
            return *exitStatus;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(AppName);

    MonotonicTickCounter ticks;
    QtUserNotifier notifier;
    ModbusNetDio netdio;
    DioLibrary dio;
    FormOptions formOptions;
    formOptions.serialPorts = SerialPortMap{options.com1, options.com2};
    if (!options.host.isEmpty())
        formOptions.host = options.host;
    if (!options.port.isEmpty())
        formOptions.port = options.port;

    SystemHostLookup hostLookup;
    frmPerf window(FormServices{ticks, notifier, netdio, dio, hostLookup}, formOptions);
    window.show();
    return app.exec();
}
