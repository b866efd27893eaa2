// SPDX-License-Identifier: GPL-3.0-or-later
#include "SocketEngine.h"

#include "measure/ReplyRule.h"
#include "measure/RunView.h"
#include "platform/SocketControl.h"
#include "settings/Constants.h"

// Sets up and starts a test over a single connection: start() loads the protocol, the address and
// the plan, and m_run then drives the link and its requests. The link must have its host and port
// before the run starts, because starting the run may open it.
SocketEngine::SocketEngine(SocketControl& socket, Measurement& measurement, ReplyRule& rule,
                           RunView& view, QObject* parent)
    : QObject(parent), m_socket(socket), m_rule(rule), m_view(view), m_link(socket),
      m_requests(m_protocol, rule, m_link), m_run(measurement, rule, view) {}

void SocketEngine::start(const SocketRun& run) {
    m_protocol = ModbusTcpExchange(run.modbus);
    m_socket.setRemoteHost(run.host);
    m_socket.setRemotePort(run.port);
    m_view.showMessage(QStringLiteral("Connecting with ") + run.host);
    PartsPlan plan;
    // Milliseconds become nanoseconds, so 500 gives 500,000,000; the cast comes first so that the
    // product is formed in 64 bits.
    plan.timeoutNs = static_cast<std::uint64_t>(m_rule.timeoutMs()) * 1'000'000;
    // Taken once the connection stands, right before the first request.
    plan.connectedText = QStringLiteral("Connected!");
    plan.beginText = PleaseWaitText;
    m_devices.assign(1, RunDevice{});
    m_run.start(plan, m_devices, {PartsLink{&m_link, &m_requests, 0}});
}
