#pragma once

#include "BlockingRate.h"
#include "SimProcess.h"
#include "platform/HostLookup.h"
#include "platform/TickCounter.h"
#include "platform/UserNotifier.h"
#include "platform/dioapi/DioLibrary.h"
#include "platform/netdio/ModbusNetDio.h"
#include "window/MessagesBox.h"
#include "window/frmPerf.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <cstdio>
#include <memory>

// Message boxes and beeps go to stderr: nobody is there to press OK.
class ConsoleNotifier final : public UserNotifier {
public:
    void messageBox(QWidget*, const QString& text, const QString&) override {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    }
    void beep() override {}
};

// The real window on the real clock, for runs of the tests as a user starts
// them; its controls are reached by their object names.
struct BenchWindow {
    MonotonicTickCounter ticks;
    ConsoleNotifier notifier;
    ModbusNetDio netdio;
    DioLibrary dio;
    SystemHostLookup hostLookup;
    std::unique_ptr<frmPerf> window;

    explicit BenchWindow(FormOptions options) {
        window = std::make_unique<frmPerf>(FormServices{ticks, notifier, netdio, dio, hostLookup},
                                           options);
    }

    template <typename T> T* control(const char* name) const {
        return window->findChild<T*>(QLatin1String(name));
    }
    void click(const char* name) const { control<QAbstractButton>(name)->click(); }
    QString messages() const { return control<MessagesBox>("Text1")->text(); }

    // Waits for the report and returns its rate in msg/sec, or -1.
    double waitForReport(int timeoutMs = 15000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!messages().startsWith(QLatin1String("Ticks: ")) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return reportedRate(messages());
    }

    static double reportedRate(const QString& report) {
        static const QRegularExpression re(QStringLiteral("^Ticks: (\\d+), Count: (\\d+)"));
        const auto m = re.match(report);
        if (!m.hasMatch())
            return -1;
        return m.captured(2).toDouble() * 1000.0 / m.captured(1).toDouble();
    }
};

// Window options with COM1 on the simulator's line, or the Ethernet boxes
// on its server.
inline FormOptions SimSerialOptions(const SimProcess& sim) {
    FormOptions options;
    options.com1 = sim.serialDevice();
    return options;
}

inline FormOptions SimTcpOptions(const SimProcess& sim) {
    FormOptions options;
    options.host = sim.tcpHost();
    options.port = sim.tcpPort();
    return options;
}

inline void printRates(const char* name, double a, const char* other, double b) {
    std::printf("  %-28s %12.1f /s   %-28s %12.1f /s   ratio %.3f\n", name, a, other, b,
                b > 0 ? a / b : 0.0);
    std::fflush(stdout);
}
