// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HostLookup.h"
#include "KernelStamps.h"
#include "Readiness.h"
#include "SocketTransport.h"
#include "WireTap.h"

#include <QByteArray>
#include <QList>
#include <QTcpSocket>
#include <QTimer>
#include <sys/types.h>

// TCP connections. QTcpSocket sets them up: the host text is looked up as
// given, each of its addresses is tried in turn, and an attempt that is not
// answered within the connection time-out fails with TimedOut. Once the
// connection stands, the transport reads and writes its descriptor itself:
// a reply is one read on readiness (told by the loop's Readiness) into a
// buffer that is reused, and a request goes straight to the connection
// unless earlier bytes still wait to be sent. That keeps an exchange to the system calls it needs,
// and a read that ends the connection tells an orderly close (end of stream) from a reset
// (ECONNRESET), which Qt's socket reports alike. Given stamps, it asks the
// kernel for the software times its writes leave and its reads arrive at
// (SO_TIMESTAMPING), of the writes the stamps ask for and of the reads
// while their replies are awaited, and keeps them there; the time of a
// write is read back from the socket's error queue right after the write,
// where a loopback or a driver that stamps at once has already put it.
class TcpTransport final : public SocketTransport, private ReadinessClient {
    Q_OBJECT
public:
    // `tap` is told what each connection sends and receives; `stamps`, if
    // given, holds the kernel's times of it.
    TcpTransport(HostLookup& lookup, Readiness& readiness, int connectTimeoutMs,
                 WireTap& tap = NoWireTap::instance(), KernelStamps* stamps = nullptr,
                 QObject* parent = nullptr);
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
    // Counts the bytes the connection took, and reads back the time they
    // left at where the write was stamped.
    void sentOut(const char* bytes, ssize_t n, bool stamped);
    // Reads the times of the writes that left from the error queue: one,
    // or all that wait.
    void takeLeaving(bool all);

    HostLookup& m_lookup;
    Readiness& m_readiness;
    WireTap& m_tap;
    std::uint32_t m_tapped = 0; // the standing connection's number for the tap
    KernelStamps* m_stamps;
    bool m_stamping = false;       // the kernel stamps the standing connection
    std::uint32_t m_sentBytes = 0; // what it took, as the kernel counts its stamps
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
