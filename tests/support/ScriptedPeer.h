// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QSocketNotifier;

// A small TCP server on 127.0.0.1 played by a test, on plain sockets: it
// records what it receives and sends what the test tells it. With
// autoReplies set it answers that many 12-byte requests with 10 bytes each
// by itself.
class ScriptedPeer : public QObject {
    Q_OBJECT
public:
    ScriptedPeer();
    ~ScriptedPeer() override;

    quint16 port() const { return m_port; }
    QString portText() const { return QString::number(m_port); }
    bool connected() const { return m_client >= 0; }
    bool hadClient() const { return m_hadClient; }

    void send(const QByteArray& bytes);
    // Closes the connection in an orderly way (FIN).
    void disconnectClient();
    // Resets the connection (RST).
    void resetClient();
    // Waits while the event loop runs until `n` bytes in all have been received.
    bool waitForReceived(qsizetype n, int ms = 60000);
    // Waits for the client to go away.
    bool waitForDisconnect(int ms = 60000);

    QByteArray received;
    int autoReplies = 0;
    int requests = 0;
    // With idReplies set, every request is answered by itself at once with
    // a good reply that carries the request's transaction identifier,
    // except the request numbered lateRequest (from 0): its reply comes
    // late, right before the next one's.
    bool idReplies = false;
    int lateRequest = -1;

private:
    void accept();
    void readClient();

    int m_listen = -1;
    int m_client = -1;
    quint16 m_port = 0;
    bool m_hadClient = false;
    std::unique_ptr<QSocketNotifier> m_listenNotifier;
    std::unique_ptr<QSocketNotifier> m_clientNotifier;
};
