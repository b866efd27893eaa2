// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "BlockingRate.h"
#include "SimWindowOptions.h"
#include "platform/HostLookup.h"
#include "platform/Readiness.h"
#include "platform/TickCounter.h"
#include "platform/UserNotifier.h"
#include "platform/dioapi/DioLibrary.h"
#include "platform/netdio/ModbusNetDio.h"
#include "window/MessagesBox.h"
#include "window/frmPerf.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

// Message boxes and beeps go to stderr: nobody is there to press OK.
class ConsoleNotifier final : public UserNotifier {
public:
    void messageBox(QWidget*, const QString& text, const QString&) override {
        std::fprintf(stderr, "message box: %s\n", qPrintable(text));
    }
    void beep() override {}
};

// Ends `loop` from another thread if it still runs `ms` from now. A timer
// in the loop itself would hand every one of its waits a time-out that the
// program's own loop does not have.
class LoopWatchdog {
public:
    LoopWatchdog(QEventLoop& loop, int ms)
        : m_thread([this, &loop, ms] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_over; }))
                  QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
          }) {}
    ~LoopWatchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_done.notify_one();
        m_thread.join();
    }
    LoopWatchdog(const LoopWatchdog&) = delete;
    LoopWatchdog& operator=(const LoopWatchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_thread;
};

// The real window on the real clock, driven as a user drives it: its
// controls are reached by their object names, and a test runs under an
// event loop that sleeps until the next event, as the program's own does.
struct BenchWindow {
    MonotonicTickCounter ticks;
    ConsoleNotifier notifier;
    ModbusNetDio netdio;
    DioLibrary dio;
    SystemHostLookup hostLookup;
    Readiness readiness;
    std::unique_ptr<frmPerf> window;

    explicit BenchWindow(FormOptions options) {
        window = std::make_unique<frmPerf>(
            FormServices{ticks, notifier, netdio, dio, hostLookup, readiness}, options);
        window->show();
    }

    template <typename T> T* control(const char* name) const {
        return window->findChild<T*>(QLatin1String(name));
    }
    void click(const char* name) const { control<QAbstractButton>(name)->click(); }

    // Clicks `button` from within a running event loop and lets the loop
    // run until the messages show the report or a failure. Returns the
    // reported rate in msg/sec, or -1.
    double runAsUser(const char* button, int timeoutMs = 20000) {
        MessagesBox* messages = control<MessagesBox>("Text1");
        messages->setText(QString());
        QEventLoop loop;
        QObject::connect(messages, &QPlainTextEdit::textChanged, &loop, [&] {
            if (finished(messages->text()))
                loop.quit();
        });
        QTimer::singleShot(0, &loop, [this, button] { click(button); });
        const LoopWatchdog watchdog(loop, timeoutMs);
        loop.exec();
        const double rate = reportedRate(messages->text());
        if (rate < 0)
            std::fprintf(stderr, "no report: %s\n", qPrintable(messages->text()));
        return rate;
    }

    // The report is whole, or the test has given up.
    static bool finished(const QString& text) {
        if (text.startsWith(QLatin1String("Ticks: ")))
            return text.endsWith(QLatin1String(" msg/sec"));
        return !text.isEmpty() && text != PleaseWaitText && text != QLatin1String("Connected!") &&
               !text.startsWith(QLatin1String("Connecting with "));
    }

    static double reportedRate(const QString& report) {
        static const QRegularExpression re(QStringLiteral("^Ticks: (\\d+), Count: (\\d+)"));
        const auto m = re.match(report);
        if (!m.hasMatch())
            return -1;
        return m.captured(2).toDouble() * 1000.0 / m.captured(1).toDouble();
    }
};
