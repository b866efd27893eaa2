#include "SimProcess.h"

#include <QDeadlineTimer>

#ifndef BRINDLE_SIM_PATH
#error "BRINDLE_SIM_PATH must name the brindle-sim program"
#endif

SimProcess::SimProcess(const QStringList& arguments) {
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(BRINDLE_SIM_PATH), arguments);
    if (!m_process.waitForStarted(5000))
        return;
    const bool wantSerial = !arguments.contains(QStringLiteral("--no-serial"));
    const bool wantTcp = !arguments.contains(QStringLiteral("--no-tcp"));
    QDeadlineTimer deadline(5000);
    while ((wantSerial && m_serial.isEmpty()) || (wantTcp && m_tcpPort.isEmpty())) {
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return;
        while (m_process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
            if (line.startsWith(QLatin1String("serial ")))
                m_serial = line.mid(7);
            else if (line.startsWith(QLatin1String("tcp "))) {
                const QString address = line.mid(4);
                const auto colon = address.lastIndexOf(QLatin1Char(':'));
                m_tcpHost = address.left(colon);
                m_tcpPort = address.mid(colon + 1);
            }
        }
    }
    m_started = true;
}

SimProcess::~SimProcess() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}
