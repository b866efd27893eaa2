// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HostLookup.h"
#include "Readiness.h"
#include "SocketTransport.h"
#include "WireTap.h"

#include <QByteArray>
#include <QList>
#include <QTcpSocket>
#include <QTimer>

// TCP connections. QTcpSocket sets them up: the host text is looked up as
// given, each of its addresses is tried in turn, and an attempt that is not
// answered within the connection time-out fails with TimedOut. Once the
// connection stands, the transport reads and writes its descriptor itself:
// a reply is one read on readiness (told by the loop's Readiness) into a
// buffer that is reused, and a request goes straight to the connection
// unless earlier bytes still wait to be sent. That keeps an exchange to the system calls it needs,
// and a read that ends the connection tells an orderly close (end of stream) from a reset
// (ECONNRESET), which Qt's socket reports alike.
class TcpTransport final : public SocketTransport, private ReadinessClient {
    Q_OBJECT
public:
    // `tap` is told what each connection sends and receives.
    TcpTransport(HostLookup& lookup, Readiness& readiness, int connectTimeoutMs,
                 WireTap& tap = NoWireTap::instance(), QObject* parent = nullptr);
    ~TcpTransport() override;

    void connectTo(const QString& host, std::uint16_t port) override;
    bool isConnected() const override { return m_fd >= 0; }
    void close() override;
    qint64 bytesWaiting() const override { return m_in.size(); }
    qint64 bytesToSend() const override { return m_out.size(); }
    qint64 take(char* into, qint64 max) override;
    void send(QByteArrayView bytes) override;

private:
    void connectToNextAddress();
    void onConnected();
    void takeOver();
    void onSocketError(QAbstractSocket::SocketError error);
    void onConnectTimeout();
    void onReadable() override;
    void onWritable() override;
    void sendQueued();
    // Tells the readiness what the connection waits for now.
    void watchFor(bool reading, bool writing);
    // Ends the connection and reports why, from the event loop.
    void fail(int error);
    void release();

    HostLookup& m_lookup;
    Readiness& m_readiness;
    WireTap& m_tap;
    std::uint32_t m_tapped = 0; // the standing connection's number for the tap
    QTcpSocket m_socket;
    QTimer m_connectTimeout;
    std::uint16_t m_port = 0;
    QList<QHostAddress> m_addresses; // of the host being connected to, tried in turn
    qsizetype m_nextAddress = 0;
    std::uint64_t m_attempt = 0; // numbers each attempt, so that a late answer is ignored

    int m_fd = -1;          // the standing connection
    bool m_reading = false; // false while the bytes received fill their room
    bool m_writing = false; // only while bytes wait to be sent
    QByteArray m_in;        // received, not yet taken; its room is kept
    QByteArray m_out;       // not yet taken by the connection
};
