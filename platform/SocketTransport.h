// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractSocket>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <cstdint>

// Why a connection attempt or a connection failed, as Qt and the system
// say it.
struct TransportFailure {
    // Qt's error of a failed attempt; UnknownSocketError where the system's
    // number says more.
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
    int systemError = 0; // errno of a standing connection that broke; 0 where Qt's error tells
    QString description;
};

// What a socket control speaks over: a connection to a host and port, the
// bytes received and not yet taken, and a send.
class SocketTransport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts connecting and returns at once: connected() or failed() follows.
    virtual void connectTo(const QString& host, std::uint16_t port) = 0;
    virtual bool isConnected() const = 0;
    // Ends the connection or the attempt; nothing is signalled after it.
    virtual void close() = 0;
    // Bytes received and not yet taken.
    virtual qint64 bytesWaiting() const = 0;
    // Moves up to `max` waiting bytes into `into`; returns how many.
    virtual qint64 take(char* into, qint64 max) = 0;
    // Sends the bytes in order, at once as far as the connection takes them.
    virtual void send(QByteArrayView bytes) = 0;
    // Bytes sent that the connection has not taken yet.
    virtual qint64 bytesToSend() const = 0;

signals:
    void connected();
    // New bytes are waiting.
    void received();
    // The attempt or the connection failed.
    void failed(const TransportFailure& failure);
    // The peer closed the connection in an orderly way.
    void closedByPeer();
};
