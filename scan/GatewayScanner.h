// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScanResult.h"
#include "platform/KernelTimer.h"
#include "settings/ScanSettings.h"

#include <QByteArray>
#include <QObject>
#include <cstdint>

class NanoClock;
class SocketControl;

// Scans a Modbus/TCP server, a gateway most often, for the unit ids it
// serves: one connection, one request to each unit in turn, each numbered
// with a transaction id of its own so that a reply that comes after its
// time-out is known and passed over. A reply that reads well is a unit
// found, a Modbus exception included, but for exceptions 10 and 11: the
// gateway saying that no such unit answers behind it. A server that closes
// the connection on a unit is connected again for the next.
class GatewayScanner final : public QObject {
    Q_OBJECT
public:
    GatewayScanner(SocketControl& socket, NanoClock& clock, ScanView& view,
                   QObject* parent = nullptr);

    void start(const SocketScan& scan);
    // Ends the scan now with what it found so far.
    void interrupt();

private:
    void connectAgain();
    void onConnect();
    void onData();
    void onClose();
    void onError(std::int16_t number, const QString& description);
    void onTimer();
    void sendTry();
    void next();
    void finish(std::optional<QString> failure = std::nullopt);

    SocketControl& m_socket;
    NanoClock& m_clock;
    ScanView& m_view;
    KernelTimer m_timer;
    SocketScan m_scan;
    ScanResult m_result;
    std::size_t m_index = 0;
    ModbusRequest m_request;
    QByteArray m_frame; // the request on the wire
    QByteArray m_received;
    std::int32_t m_transaction = 0;
    bool m_connected = false;
    bool m_askedAgain = false; // the current unit is asked a second time
    bool m_waiting = false;
    bool m_running = false;
    std::uint64_t m_startNs = 0;
    std::uint64_t m_sentNs = 0;
};
