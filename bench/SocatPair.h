// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

// Two linked pseudo-terminals made by socat: what is written to one end
// comes out of the other, relayed by the socat process in between. Started
// without an event-loop object, as the simulator is, so that nothing of it
// is in the benchmark's own loop.
class SocatPair {
public:
    SocatPair();
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    // False when socat is not installed or the pair did not come up.
    bool started() const { return m_started; }
    QString brindleEnd() const { return m_dir.filePath(QStringLiteral("brindle")); }
    QString moduleEnd() const { return m_dir.filePath(QStringLiteral("module")); }

private:
    QTemporaryDir m_dir;
    pid_t m_pid = -1;
    bool m_started = false;
};
