// SPDX-License-Identifier: GPL-3.0-or-later
#include "FleetEngine.h"

#include "PipelinedExchange.h"
#include "TcpLink.h"
#include "measure/RunView.h"
#include "platform/SocketControl.h"
#include "platform/TcpTransport.h"
#include "settings/Constants.h"

// Sets up one run over several Modbus/TCP targets and hands it to m_run. start() numbers the
// targets' units as consecutive parts, builds a socket, link and request set for each connection,
// then passes pointers to these with the plan. The connections share one Readiness and one tap,
// while each has its own kernel stamps.
struct FleetEngine::Connection {
    Connection(HostLookup& lookup, Readiness& readiness, int connectTimeoutMs, WireTap& tap,
               const FleetRun& run, const RunDevice& device, std::size_t target)
        : socket(std::make_unique<TcpTransport>(lookup, readiness, connectTimeoutMs, tap,
                                                run.kernelStamps ? &stamps : nullptr)),
          link(socket), requests(run.requestOf(target), run.inFlightOf(target), run.unitsOf(target),
                                 device.firstPart, stamps) {}

    KernelStamps stamps; // before the socket that fills them
    SocketControl socket;
    TcpLink link;
    PipelinedExchange requests;
};

FleetEngine::FleetEngine(HostLookup& lookup, int connectTimeoutMs, Measurement& measurement,
                         ReplyRule& rule, RunView& view, WireTap& tap, QObject* parent)
    : QObject(parent), m_lookup(lookup), m_tap(tap), m_connectTimeoutMs(connectTimeoutMs),
      m_view(view), m_run(measurement, rule, view) {}

// Defined here, where Connection is complete, as unique_ptr needs to delete it. Members go in
// reverse order: m_run before the connections it was given pointers to, and these before
// m_readiness.
FleetEngine::~FleetEngine() = default;

// Sums the same unit counts that start() lays end to end, so the result is one past the last part
// number.
std::size_t FleetEngine::PartsOf(const FleetRun& run) {
    std::size_t parts = 0;
    for (std::size_t t = 0; t < run.targets.size(); ++t)
        parts += run.unitsOf(t).size();
    return parts;
}

void FleetEngine::start(const FleetRun& run, std::vector<RunDevice>& devices) {
    devices.clear();
    devices.reserve(run.targets.size());
    std::size_t parts = 0;
    for (std::size_t t = 0; t < run.targets.size(); ++t) {
        // Targets with 2, 1 and 3 units start at parts 0, 2 and 3. All connections of a target
        // share its first part.
        devices.push_back(RunDevice{parts, run.unitsOf(t).size(), std::nullopt});
        parts += devices.back().parts;
    }
    const bool oneConnection = run.targets.size() == 1 && run.connections == 1;
    // One connection is told as the window's socket test tells it.
    m_view.showMessage(
        oneConnection ? QStringLiteral("Connecting with ") + run.targets.front().host
                      : QStringLiteral("Connecting with %1 target(s), %2 connection(s)")
                            .arg(run.targets.size())
                            .arg(run.targets.size() * static_cast<std::size_t>(run.connections)));
    m_connections.clear();
    std::vector<PartsLink> links;
    for (std::size_t t = 0; t < run.targets.size(); ++t)
        for (std::int32_t n = 0; n < run.connections; ++n) {
            auto c = std::make_unique<Connection>(m_lookup, m_readiness, m_connectTimeoutMs, m_tap,
                                                  run, devices[t], t);
            c->socket.setRemoteHost(run.targets[t].host);
            c->socket.setRemotePort(run.targets[t].port);
            // These pointers stay good as m_connections grows, since each Connection has its own
            // heap allocation.
            links.push_back(PartsLink{&c->link, &c->requests, t});
            m_connections.push_back(std::move(c));
        }
    PartsPlan plan;
    // A negative time-out becomes 0. Widening comes before the multiplication: 5000 ms is
    // 5,000,000,000 ns, too large for 32 bits.
    plan.timeoutNs = static_cast<std::uint64_t>(std::max(0, run.timeoutMs)) * 1'000'000;
    plan.reconnect = run.reconnect;
    plan.timeoutsInARow = run.timeoutsInARow;
    plan.reconnectTries = run.reconnectTries;
    if (oneConnection)
        plan.connectedText = QStringLiteral("Connected!");
    plan.beginText = PleaseWaitText;
    m_run.start(plan, devices, links);
}
