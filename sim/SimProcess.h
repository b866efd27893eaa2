// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>
#include <sys/types.h>

// brindle-sim started by a test or a benchmark, stopped with it. The child
// is started without an event-loop object of its own, so that the loop of
// whoever starts it watches nothing of the simulator's.
class SimProcess {
public:
    explicit SimProcess(const QStringList& arguments);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool started() const { return m_started; }
    QString serialDevice() const { return m_serial; }
    QString tcpHost() const { return m_tcpHost; }
    QString tcpPort() const { return m_tcpPort; }
    // Every server's, with --tcp-count.
    QStringList tcpPorts() const { return m_tcpPorts; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_output = -1; // the simulator's standard output
    bool m_started = false;
    QString m_serial;
    QString m_tcpHost;
    QString m_tcpPort;
    QStringList m_tcpPorts;
};
