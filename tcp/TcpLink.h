// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/RunLink.h"

#include <QObject>
#include <cstdint>

class SocketControl;

// A Modbus/TCP connection as a run's link: the socket control it is given
// connects to the host and port set on it, and its events are the link's.
// A close by the module and a reset are losses of their own.
class TcpLink final : public QObject, public RunLink {
    Q_OBJECT
public:
    explicit TcpLink(SocketControl& socket, QObject* parent = nullptr);

    void attach(LinkEvents& events, std::size_t index) override;
    void open() override;
    void close() override;
    qint64 bytesWaiting() const override;
    void send(QByteArrayView bytes) override;
    void discardInput() override;

private:
    void lost(const RunEnd& why);

    SocketControl& m_socket;
    LinkEvents* m_events = nullptr;
    std::size_t m_index = 0;
};
