#include "SocketControl.h"

SocketControl::SocketControl(QObject* parent) : QObject(parent) {
    m_data.reserve(256);
    m_connectTimeout.setSingleShot(true);
    m_connectTimeout.setInterval(20000);
    connect(&m_connectTimeout, &QTimer::timeout, this, &SocketControl::onConnectTimeout);
    connect(&m_socket, &QTcpSocket::connected, this, [this] {
        m_connectTimeout.stop();
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit ConnectEvent();
    });
    connect(&m_socket, &QTcpSocket::readyRead, this, &SocketControl::onReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &SocketControl::onSocketError);
}

SocketControl::~SocketControl() {
    m_socket.abort();
}

void SocketControl::attachStream(QIODevice* stream) {
    m_socket.abort();
    m_stream = stream;
    connect(stream, &QIODevice::readyRead, this, &SocketControl::onReadyRead);
}

std::int16_t SocketControl::ErrorNumber(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return sckConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return sckConnectionReset;
    case QAbstractSocket::HostNotFoundError:
        return sckHostNotFound;
    case QAbstractSocket::SocketAccessError:
        return sckAccessDenied;
    case QAbstractSocket::SocketResourceError:
        return sckNoBufferSpace;
    case QAbstractSocket::SocketTimeoutError:
        return sckTimedOut;
    case QAbstractSocket::DatagramTooLargeError:
        return sckMessageTooLarge;
    case QAbstractSocket::NetworkError:
        return sckHostUnreachable;
    case QAbstractSocket::AddressInUseError:
        return sckAddressInUse;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return sckUnsupported;
    default:
        return sckUnknown;
    }
}

std::int16_t SocketControl::Connect() {
    m_socket.abort();
    m_announced = 0;
    if (m_protocol != sckTCPProtocol)
        return sckUnsupported;
    if (m_port < 1 || m_port > 65535)
        return sckInvalidPropertyValue;
    if (m_host.trimmed().isEmpty())
        return sckHostNotFound;
    if (m_stream != &m_socket) {
        m_stream->close();
        m_stream->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        QMetaObject::invokeMethod(this, &SocketControl::ConnectEvent, Qt::QueuedConnection);
        return 0;
    }
    m_connectTimeout.start();
    m_socket.connectToHost(m_host.trimmed(), static_cast<quint16>(m_port));
    return 0;
}

void SocketControl::SendData(QByteArrayView bytes) {
    if (!isConnected())
        return;
    m_stream->write(bytes.data(), bytes.size());
    // A write only queues until control returns to the event loop; send now.
    if (m_stream == &m_socket)
        m_socket.flush();
}

QByteArrayView SocketControl::GetData() {
    const qint64 n = m_stream->bytesAvailable();
    m_data.resize(n);
    const qint64 got = m_stream->read(m_data.data(), n);
    m_data.resize(std::max<qint64>(got, 0));
    m_announced = 0;
    return m_data;
}

void SocketControl::Close() {
    m_connectTimeout.stop();
    m_socket.abort();
    if (m_stream != &m_socket)
        m_stream->close();
    m_announced = 0;
}

void SocketControl::onReadyRead() {
    // The socket does not announce bytes that arrive while a handler of its
    // announcement is still running (say, inside a message box's event
    // loop). So after each handler, look again, and announce what came in
    // meanwhile; bytes that were announced and left waiting are not
    // announced again until more arrive.
    if (m_dispatching)
        return;
    m_dispatching = true;
    while (m_stream->bytesAvailable() > m_announced) {
        m_announced = m_stream->bytesAvailable();
        emit DataArrival(static_cast<std::int32_t>(std::min<qint64>(m_announced, INT32_MAX)));
    }
    m_dispatching = false;
}

void SocketControl::onSocketError(QAbstractSocket::SocketError error) {
    m_connectTimeout.stop();
    emit Error(ErrorNumber(error), m_socket.errorString());
}

void SocketControl::onConnectTimeout() {
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        return;
    m_socket.abort();
    emit Error(sckTimedOut, QStringLiteral("Connection timed out"));
}
