#pragma once

#include "SocketTransport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

// A TCP socket control in the manner the socket test expects: an
// asynchronous Connect that reports by the Connect or the Error event, a
// DataArrival event with the total number of bytes waiting that is raised
// again whenever more arrive, a read that empties the receive buffer, and
// a close. A peer that closes the connection in an orderly way raises the
// Close event; a reset raises the Error event with 10054.
class SocketControl final : public QObject {
    Q_OBJECT
public:
    explicit SocketControl(std::unique_ptr<SocketTransport> transport, QObject* parent = nullptr);
    ~SocketControl() override;

    void setRemoteHost(const QString& host) { m_host = host; }
    void setRemotePort(std::int32_t port) { m_port = port; }

    // Starts connecting and returns at once: 0, or the number of an error
    // found before any attempt was made (no event follows then).
    std::int16_t Connect();
    void SendData(QByteArrayView bytes);
    // All waiting bytes, removed from the receive buffer. The view stays
    // valid until the next call.
    QByteArrayView GetData();
    void Close();

signals:
    void ConnectEvent();
    void DataArrival(std::int32_t bytesTotal);
    void CloseEvent();
    void Error(std::int16_t number, const QString& description);

private:
    void onReceived();

    std::unique_ptr<SocketTransport> m_transport;
    QString m_host;
    std::int32_t m_port = 0;
    QByteArray m_data;
    qint64 m_announced = 0; // bytes waiting at the last DataArrival
    bool m_dispatching = false;
};
