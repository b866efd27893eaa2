#pragma once

#include "HostLookup.h"
#include "SocketTransport.h"

#include <QList>
#include <QTcpSocket>
#include <QTimer>

// TCP connections through QTcpSocket. The host text is looked up as given;
// each of its addresses is tried in turn. An attempt that is not answered
// within the connection time-out fails with TimedOut.
class TcpTransport final : public SocketTransport {
    Q_OBJECT
public:
    TcpTransport(HostLookup& lookup, int connectTimeoutMs, QObject* parent = nullptr);
    ~TcpTransport() override;

    QIODevice& io() override { return m_socket; }
    void connectTo(const QString& host, std::uint16_t port) override;
    bool isConnected() const override {
        return m_socket.state() == QAbstractSocket::ConnectedState;
    }
    void close() override;
    void flush() override { m_socket.flush(); }

    static std::int16_t ErrorNumber(QAbstractSocket::SocketError error);

private:
    void connectToNextAddress();
    void onConnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onConnectTimeout();
    // Qt reports a reset and an orderly close by the peer alike; a second
    // descriptor of the connection, kept while it stands, lets the kernel
    // tell which it was.
    void watchConnection();
    bool peerClosedInOrder() const;
    void releaseWatch();

    HostLookup& m_lookup;
    QTcpSocket m_socket;
    QTimer m_connectTimeout;
    std::uint16_t m_port = 0;
    QList<QHostAddress> m_addresses; // of the host being connected to, tried in turn
    qsizetype m_nextAddress = 0;
    std::uint64_t m_attempt = 0; // numbers each attempt, so that a late lookup is ignored
    int m_watch = -1;
};
