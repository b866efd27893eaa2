// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <algorithm>
#include <cstring>

// An in-memory line: what is fed arrives as one chunk and is announced at
// once; what is written is kept. Stands in for a serial line or a socket
// where a test or a fuzzer decides every chunk.
class ChunkDevice final : public QIODevice {
    Q_OBJECT
public:
    void feed(const QByteArray& bytes) {
        if (!isOpen())
            return;
        m_in += bytes;
        emit readyRead();
    }
    QByteArray written;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_in.size() + QIODevice::bytesAvailable(); }
    void close() override {
        m_in.clear();
        QIODevice::close();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = std::min<qint64>(maxSize, m_in.size());
        std::memcpy(data, m_in.constData(), static_cast<std::size_t>(n));
        m_in.remove(0, n);
        return n;
    }
    qint64 writeData(const char* data, qint64 size) override {
        written.append(data, size);
        return size;
    }

private:
    QByteArray m_in;
};
