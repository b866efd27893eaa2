#include "AppOptions.h"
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

    QApplication app(argc, argv);
    QApplication::setApplicationName(AppName);

    AppOptions options;
    int exitCode = 0;
    if (!ParseAppOptions(QApplication::arguments(), options, exitCode))
        return exitCode;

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

    frmPerf window(FormServices{ticks, notifier, netdio, dio}, formOptions);
    window.show();
    return app.exec();
}
