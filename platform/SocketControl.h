// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "SocketTransport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

// Error numbers of the socket control, in the usual socket control
// numbering.
namespace SocketError {
inline constexpr std::int16_t InvalidPropertyValue = 380; // port outside 1 to 65535
inline constexpr std::int16_t Unknown = 10004;
inline constexpr std::int16_t AccessDenied = 10013;
inline constexpr std::int16_t MessageTooLarge = 10040;
inline constexpr std::int16_t Unsupported = 10045;
inline constexpr std::int16_t AddressInUse = 10048;
inline constexpr std::int16_t ConnectionReset = 10054;
inline constexpr std::int16_t NoBufferSpace = 10055;
inline constexpr std::int16_t TimedOut = 10060;
inline constexpr std::int16_t ConnectionRefused = 10061;
inline constexpr std::int16_t HostUnreachable = 10065;
inline constexpr std::int16_t HostNotFound = 11001;
} // namespace SocketError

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
    // Bytes sent that the connection has not taken yet (the peer reads
    // nothing, the network is slow).
    qint64 BytesToSend() const;

    // A failure of the transport in the control's numbering.
    static std::int16_t errorNumber(const TransportFailure& failure);

signals:
    void ConnectEvent();
    void DataArrival(std::int32_t bytesTotal);
    void CloseEvent();
    void Error(std::int16_t number, const QString& description);

private:
    void onReceived();
    void onFailed(const TransportFailure& failure);

    std::unique_ptr<SocketTransport> m_transport;
    QString m_host;
    std::int32_t m_port = 0;
    QByteArray m_data;
    qint64 m_announced = 0; // bytes waiting at the last DataArrival
    bool m_dispatching = false;
};
