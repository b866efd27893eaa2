#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

// Runs the event loop, sleeping until events come, until `done()` holds or
// `ms` have passed. Used where a test waits through many exchanges: it lets
// the event loop wait for socket events as the program's own loop does.
template <typename Done> bool WaitUntil(Done done, int ms = 3000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}
