// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

// Runs an event loop, sleeping until events come as the program's own loop
// does, until `done()` holds or `ms` have passed; a timer wakes it now and
// then to look. (A loop of processEvents calls would differ from the
// program: with a time limit it spins, and outside a running loop it never
// deletes what was deleted later, which makes the dispatcher spin too.)
template <typename Done> bool WaitUntil(Done done, int ms = 60000) {
    if (done())
        return true;
    QDeadlineTimer deadline(ms);
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    look.start(5);
    loop.exec();
    return done();
}
