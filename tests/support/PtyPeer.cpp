// SPDX-License-Identifier: GPL-3.0-or-later
#include "PtyPeer.h"

#include <QDeadlineTimer>
#include <QtTest>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// Opens a pseudo-terminal pair and plays its far end through the master, which is set non-blocking
// so that reads and writes return at once. The slave side is held open as well: the line then
// survives the tested program closing the device, and its settings can be read back. Raw mode
// keeps the terminal from echoing or translating bytes. m_master at -1 marks a pair that was not
// made or has been hung up.
PtyPeer::PtyPeer() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        m_master = -1;
        return;
    }
    m_device = QString::fromLocal8Bit(::ptsname(m_master));
    m_slaveHold = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
    termios tio{};
    if (m_slaveHold >= 0 && ::tcgetattr(m_slaveHold, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(m_slaveHold, TCSANOW, &tio);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PtyPeer::~PtyPeer() {
    hangup();
}

void PtyPeer::write(const QByteArray& bytes) {
    if (m_master >= 0)
        QVERIFY(::write(m_master, bytes.constData(), bytes.size()) == bytes.size());
}

qsizetype PtyPeer::writeSome(QByteArrayView bytes) {
    // A full line makes the non-blocking write fail, which counts as 0 bytes taken, as does a line
    // that is hung up.
    const ssize_t n = m_master >= 0 ? ::write(m_master, bytes.data(), bytes.size()) : -1;
    return n > 0 ? n : 0;
}

QByteArray PtyPeer::read(int atLeast, int waitMs) {
    QByteArray got;
    QDeadlineTimer deadline(waitMs);
    while (m_master >= 0) {
        char buffer[256];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, n);
            continue;
        }
        // Reached only when nothing more is there to read, so the result may exceed atLeast: 300
        // waiting bytes can come as 256 and 44 even when 1 was asked for. At the deadline, what
        // has come is returned, however short.
        if (got.size() >= atLeast || deadline.hasExpired())
            break;
        QTest::qWait(2);
    }
    return got;
}

void PtyPeer::hangup() {
    if (m_slaveHold >= 0)
        ::close(m_slaveHold);
    if (m_master >= 0)
        ::close(m_master);
    // Makes a second call harmless, such as the destructor's after a test has hung up.
    m_slaveHold = m_master = -1;
}

long PtyPeer::lineSpeed() const {
    termios tio{};
    if (m_slaveHold < 0 || ::tcgetattr(m_slaveHold, &tio) != 0)
        return -1;
    switch (::cfgetospeed(&tio)) {
    case B1200:
        return 1200;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    case B230400:
        return 230400;
    case B921600:
        return 921600;
    default:
        // The settings were read, but the speed is not one listed here.
        return 0;
    }
}

QString PtyPeer::lineFraming() const {
    termios tio{};
    if (m_slaveHold < 0 || ::tcgetattr(m_slaveHold, &tio) != 0)
        return {};
    const int dataBits = (tio.c_cflag & CSIZE) == CS7 ? 7 : (tio.c_cflag & CSIZE) == CS8 ? 8 : 0;
    // The odd flag counts only while parity is enabled; 7 data bits, PARENB alone and no CSTOPB
    // read as "7E1".
    const char parity = !(tio.c_cflag & PARENB) ? 'N' : (tio.c_cflag & PARODD) ? 'O' : 'E';
    return QStringLiteral("%1%2%3")
        .arg(dataBits)
        .arg(QLatin1Char(parity))
        .arg(tio.c_cflag & CSTOPB ? 2 : 1);
}
