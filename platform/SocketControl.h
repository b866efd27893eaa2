#pragma once

#include "HostLookup.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <cstdint>

// A TCP socket control in the manner the socket test expects: an
// asynchronous Connect that reports by the Connect or the Error event, a
// DataArrival event with the total number of bytes waiting that is raised
// again whenever more arrive, a read that empties the receive buffer, and
// a close. Error numbers follow the usual socket control numbering. A peer
// that closes the connection in an orderly way raises the Close event; a
// reset raises the Error event with 10054. Host names are turned into
// addresses by the lookup handed in.
class SocketControl final : public QObject {
    Q_OBJECT
public:
    static constexpr std::int16_t sckTCPProtocol = 0;

    // Error numbers of the Error event.
    static constexpr std::int16_t sckAccessDenied = 10013;
    static constexpr std::int16_t sckInvalidArgument = 10022;
    static constexpr std::int16_t sckMessageTooLarge = 10040;
    static constexpr std::int16_t sckAddressInUse = 10048;
    static constexpr std::int16_t sckNetworkUnreachable = 10051;
    static constexpr std::int16_t sckNoBufferSpace = 10055;
    static constexpr std::int16_t sckConnectionReset = 10054;
    static constexpr std::int16_t sckTimedOut = 10060;
    static constexpr std::int16_t sckConnectionRefused = 10061;
    static constexpr std::int16_t sckHostUnreachable = 10065;
    static constexpr std::int16_t sckHostNotFound = 11001;
    static constexpr std::int16_t sckUnsupported = 10045;
    static constexpr std::int16_t sckInvalidPropertyValue = 380;
    static constexpr std::int16_t sckUnknown = 10004;

    explicit SocketControl(HostLookup& lookup, QObject* parent = nullptr);
    ~SocketControl() override;

    void setProtocol(std::int16_t protocol) { m_protocol = protocol; }
    std::int16_t Protocol() const { return m_protocol; }
    void setRemoteHost(const QString& host) { m_host = host; }
    const QString& RemoteHost() const { return m_host; }
    void setRemotePort(std::int32_t port) { m_port = port; }
    std::int32_t RemotePort() const { return m_port; }
    // Uses `stream` in place of a TCP connection from now on (for tests and
    // fuzzing): Connect opens it and raises the Connect event.
    void attachStream(QIODevice* stream);
    // How long a connection attempt may take before it fails with 10060.
    void setConnectTimeoutMs(int ms) { m_connectTimeout.setInterval(ms); }

    // Starts connecting and returns at once: 0, or the number of an error
    // found before any attempt was made (no event follows then).
    std::int16_t Connect();
    void SendData(QByteArrayView bytes);
    // All waiting bytes, removed from the receive buffer. The view stays
    // valid until the next call.
    QByteArrayView GetData();
    void Close();

    bool isConnected() const {
        return m_stream != &m_socket ? m_stream->isOpen()
                                     : m_socket.state() == QAbstractSocket::ConnectedState;
    }
    static std::int16_t ErrorNumber(QAbstractSocket::SocketError error);

signals:
    void ConnectEvent();
    // The peer closed the connection in an orderly way.
    void CloseEvent();
    void DataArrival(std::int32_t bytesTotal);
    void Error(std::int16_t number, const QString& description);

private:
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onConnectTimeout();
    void onConnected();
    void connectToNextAddress();
    // Qt reports a reset and an orderly close by the peer alike; a second
    // descriptor of the connection, kept while it stands, lets the kernel
    // tell which it was.
    void watchConnection();
    bool peerClosedInOrder() const;
    void releaseWatch();

    HostLookup& m_lookup;
    QTcpSocket m_socket;
    QIODevice* m_stream = &m_socket;
    QTimer m_connectTimeout;
    std::int16_t m_protocol = sckTCPProtocol;
    QString m_host;
    std::int32_t m_port = 0;
    QByteArray m_data;
    QList<QHostAddress> m_addresses; // of the host being connected to, tried in turn
    qsizetype m_nextAddress = 0;
    std::uint64_t m_attempt = 0; // numbers each Connect, so that a late lookup is ignored
    int m_watch = -1;
    qint64 m_announced = 0; // bytes waiting at the last DataArrival
    bool m_dispatching = false;
};
