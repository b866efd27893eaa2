#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <cstdint>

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

signals:
    void connected();
    // New bytes are waiting.
    void received();
    // The attempt or the connection failed, with a SocketError number.
    void failed(std::int16_t number, const QString& description);
    // The peer closed the connection in an orderly way.
    void closedByPeer();
};
