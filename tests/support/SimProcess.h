#pragma once

#include "window/frmPerf.h"

#include <QProcess>
#include <QStringList>

// brindle-sim started for a test, stopped with it.
class SimProcess {
public:
    explicit SimProcess(const QStringList& arguments);
    ~SimProcess();

    bool started() const { return m_started; }
    QString serialDevice() const { return m_serial; }
    QString tcpHost() const { return m_tcpHost; }
    QString tcpPort() const { return m_tcpPort; }
    // Window options with COM1 on the simulator's line, or the Ethernet
    // boxes on its server.
    FormOptions serialOptions() const {
        FormOptions options;
        options.serialPorts.com1 = m_serial;
        return options;
    }
    FormOptions tcpOptions() const {
        FormOptions options;
        options.host = m_tcpHost;
        options.port = m_tcpPort;
        return options;
    }

private:
    QProcess m_process;
    bool m_started = false;
    QString m_serial;
    QString m_tcpHost;
    QString m_tcpPort;
};
