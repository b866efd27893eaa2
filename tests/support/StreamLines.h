// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "platform/SerialControl.h"
#include "platform/SocketTransport.h"

#include <QIODevice>
#include <QMetaObject>

// A serial device over any byte stream (an in-memory line, say): opening
// opens the stream, the line settings are kept and not applied.
class StreamSerialDevice final : public SerialDevice {
public:
    explicit StreamSerialDevice(QIODevice& stream) : m_stream(stream) {}
    QIODevice& io() override { return m_stream; }
    bool open(const QString& name, const QString&, const SerialLineSettings& settings,
              QString& failure) override {
        opened = settings;
        if (m_stream.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
            return true;
        failure = name + QStringLiteral(" could not be opened.");
        return false;
    }
    void close() override { m_stream.close(); }
    void send(QByteArrayView bytes) override { m_stream.write(bytes.data(), bytes.size()); }

    std::optional<SerialLineSettings> opened; // the settings of the last open

private:
    QIODevice& m_stream;
};

// A socket transport over any byte stream: connecting opens the stream and
// raises the connection's event from the event loop, as a real one does.
class StreamTransport final : public SocketTransport {
public:
    explicit StreamTransport(QIODevice& stream) : m_stream(stream) {
        connect(&m_stream, &QIODevice::readyRead, this, &SocketTransport::received);
    }
    void connectTo(const QString&, std::uint16_t) override {
        m_stream.close();
        m_stream.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        QMetaObject::invokeMethod(this, &SocketTransport::connected, Qt::QueuedConnection);
    }
    bool isConnected() const override { return m_stream.isOpen(); }
    void close() override { m_stream.close(); }
    qint64 bytesWaiting() const override { return m_stream.bytesAvailable(); }
    qint64 take(char* into, qint64 max) override { return m_stream.read(into, max); }
    void send(QByteArrayView bytes) override { m_stream.write(bytes.data(), bytes.size()); }
    qint64 bytesToSend() const override { return m_stream.bytesToWrite(); }

private:
    QIODevice& m_stream;
};
