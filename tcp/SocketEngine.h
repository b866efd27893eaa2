// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ModbusTcpExchange.h"
#include "TcpLink.h"
#include "measure/LineRequests.h"
#include "measure/PartsRun.h"
#include "settings/TestSettings.h"

#include <QObject>
#include <vector>

class Measurement;
class ReplyRule;
class RunView;
class SocketControl;

// The Ethernet socket test: a run of one part over one connection with one
// request in flight. start() connects and returns; once the connection
// stands, the first Modbus/TCP request goes out, and each reply, as the
// rule it was given reads it, counts one exchange and is followed by the
// next request until the measurement window has passed. A failed attempt,
// a close by the module or a failure of the connection ends the run.
class SocketEngine final : public QObject {
    Q_OBJECT
public:
    SocketEngine(SocketControl& socket, Measurement& measurement, ReplyRule& rule, RunView& view,
                 QObject* parent = nullptr);

    void start(const SocketRun& run);
    // Ends the connection attempt or the run under way; nothing is reported.
    void stop() { m_run.stop(); }
    // Ends a run under way with its figures so far, or the attempt with none.
    void interrupt() { m_run.interrupt(); }

private:
    SocketControl& m_socket;
    ReplyRule& m_rule;
    RunView& m_view;
    TcpLink m_link;
    ModbusTcpExchange m_protocol;
    LineRequests m_requests;
    std::vector<RunDevice> m_devices;
    PartsRun m_run;
};
