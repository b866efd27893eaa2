#pragma once

#include <QProcess>
#include <QStringList>

// brindle-sim started by a test or a benchmark, stopped with it.
class SimProcess {
public:
    explicit SimProcess(const QStringList& arguments);
    ~SimProcess();

    bool started() const { return m_started; }
    QString serialDevice() const { return m_serial; }
    QString tcpHost() const { return m_tcpHost; }
    QString tcpPort() const { return m_tcpPort; }

private:
    QProcess m_process;
    bool m_started = false;
    QString m_serial;
    QString m_tcpHost;
    QString m_tcpPort;
};
