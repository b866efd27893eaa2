// SPDX-License-Identifier: GPL-3.0-or-later
#include "TcpLink.h"

#include "SocketFailure.h"
#include "platform/SocketControl.h"

// Translates the socket control's signals into calls on the attached LinkEvents, each with the
// index given at attach(), and passes the link's own calls on to the socket. Input already there
// at connection is taken and dropped before linkOpened, so it can't pass for a reply to the first
// request. Closes, errors and refused attempts all go through lost(). Until attach() is called,
// events are dropped.
TcpLink::TcpLink(SocketControl& socket, QObject* parent) : QObject(parent), m_socket(socket) {
    connect(&m_socket, &SocketControl::ConnectEvent, this, [this] {
        m_socket.GetData();
        if (m_events)
            m_events->linkOpened(m_index);
    });
    connect(&m_socket, &SocketControl::DataArrival, this, [this] {
        const QByteArrayView bytes = m_socket.GetData();
        if (m_events)
            m_events->linkReceived(m_index, bytes);
    });
    // Told, so that a run does not seem to go on after the module hung up;
    // a reset is an error of its own (10054).
    connect(&m_socket, &SocketControl::CloseEvent, this, [this] {
        lost(RunEnd::failure(RunEnd::Kind::ClosedByPeer,
                             QStringLiteral("Connection closed by the module")));
    });
    connect(&m_socket, &SocketControl::Error, this,
            [this](std::int16_t number, const QString& description) {
                lost(SocketFailure(number, description));
            });
}

void TcpLink::attach(LinkEvents& events, std::size_t index) {
    m_events = &events;
    m_index = index;
}

void TcpLink::lost(const RunEnd& why) {
    if (m_events)
        m_events->linkLost(m_index, why);
}

void TcpLink::open() {
    // A nonzero result is an attempt that failed at once; it is reported from inside open(), so
    // linkLost can arrive before open() returns.
    if (const std::int16_t refused = m_socket.Connect())
        lost(SocketFailure(refused, QString()));
}

void TcpLink::close() {
    m_socket.Close();
}

qint64 TcpLink::bytesWaiting() const {
    return m_socket.BytesToSend();
}

void TcpLink::send(QByteArrayView bytes) {
    m_socket.SendData(bytes);
}

void TcpLink::discardInput() {
    m_socket.GetData();
}
