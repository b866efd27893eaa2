// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// The far end of a pseudo-terminal pair, played by a test: the window opens
// device(), and the test reads what it writes and answers as it likes.
class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return m_master >= 0; }
    QString device() const { return m_device; }

    void write(const QByteArray& bytes);
    // Writes what the line takes of `bytes` now; returns how much.
    qsizetype writeSome(QByteArrayView bytes);
    // Reads what has arrived, waiting up to `waitMs` for at least `atLeast`
    // bytes while the Qt event loop runs.
    QByteArray read(int atLeast = 1, int waitMs = 60000);
    // Hangs up the line, as an unplugged adapter does.
    void hangup();
    // The speed the line is set to, in bits per second, as the device's
    // settings say; -1 when they cannot be read.
    long lineSpeed() const;
    // The framing the line is set to, "8N1", as the device's settings say.
    QString lineFraming() const;

private:
    int m_master = -1;
    int m_slaveHold = -1;
    QString m_device;
};
