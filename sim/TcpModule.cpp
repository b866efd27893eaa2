// SPDX-License-Identifier: GPL-3.0-or-later
#include "TcpModule.h"

#include "RegisterMap.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SimClock.h"

TcpModule::~TcpModule() {
    for (auto& [fd, client] : m_clients)
        ::close(fd);
    if (m_listen >= 0)
        ::close(m_listen);
    if (m_ctx)
        modbus_free(m_ctx);
    if (m_mapping)
        modbus_mapping_free(m_mapping);
}

bool TcpModule::listen(const SimOptions& options, const std::string& service, std::string& bound,
                       std::string& error) {
    m_gatewayUnits = options.gatewayUnits;
    // Behind a gateway a unit that does not answer leaves its requests
    // unanswered; the connection goes on for the others.
    for (const auto& [unit, mode] : options.unitFaults)
        if (mode == FaultMode::Silent)
            m_silentUnits.push_back(unit);
    m_ctx = modbus_new_tcp_pi(options.tcpNode.c_str(), service.c_str());
    m_mapping = NewSimRegisterMap();
    if (!m_ctx || !m_mapping || !m_capture.ok()) {
        error = "cannot set up the Modbus/TCP server";
        return false;
    }
    m_listen = modbus_tcp_pi_listen(m_ctx, 1024);
    if (m_listen < 0) {
        error =
            "cannot listen on " + options.tcpNode + ":" + service + ": " + modbus_strerror(errno);
        return false;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    char host[NI_MAXHOST] = "?";
    char port[NI_MAXSERV] = "?";
    if (::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        ::getnameinfo(reinterpret_cast<sockaddr*>(&addr), len, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV);
    bound = addr.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                       : std::string(host) + ":" + port;
    return true;
}

int TcpModule::onListenReadable() {
    int server = m_listen;
    const int fd = modbus_tcp_pi_accept(m_ctx, &server);
    if (fd < 0)
        return fd;
    // Each reply leaves when it is written: with Nagle's algorithm a reply
    // to a pipelined request would wait for the master's ACK of the one
    // before, and the response times measured would be the gaps between
    // requests.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_clients.emplace(fd, Client{ReplyShaper(m_fault), {}, {}, false, {}});
    return fd;
}

void TcpModule::drop(int fd) {
    ::close(fd);
    m_clients.erase(fd);
}

void TcpModule::onClientReadable(int fd, std::int64_t nowUs, DueWrites& due) {
    auto it = m_clients.find(fd);
    if (it == m_clients.end())
        return;
    if (it->second.hungUp) {
        // Until the master closes its end too, so that the connection ends
        // in order and not with a reset for requests left unread.
        char discarded[512];
        if (::recv(fd, discarded, sizeof discarded, 0) <= 0)
            drop(fd);
        return;
    }
    // The frames are cut here, by the header's length, and not by
    // libmodbus, whose receive waits in select(): no use in a server with
    // more than FD_SETSIZE descriptors. All that came is read: requests
    // sent together are answered in order, each after its delay.
    Client& client = it->second;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            drop(fd);
        return;
    }
    client.rx.append(buffer, static_cast<std::size_t>(n));
    while (client.rx.size() >= 8) {
        const auto* frame = reinterpret_cast<const std::uint8_t*>(client.rx.data());
        const std::size_t length = 6 + (std::size_t(frame[4]) << 8 | frame[5]);
        if (frame[2] != 0 || frame[3] != 0 || length < 8 || length > MODBUS_TCP_MAX_ADU_LENGTH) {
            drop(fd); // not Modbus/TCP: the connection is closed, as a server does
            return;
        }
        if (client.rx.size() < length)
            return;
        const bool silent =
            std::find(m_silentUnits.begin(), m_silentUnits.end(), frame[6]) != m_silentUnits.end();
        if (silent) {
            client.rx.erase(0, length);
            continue;
        }
        if (m_fault == FaultMode::None) {
            // Answered as it is, when it is due: by libmodbus on the
            // connection itself, now if nothing before it still waits.
            if (m_replyDelayUs == 0 && client.answers.empty()) {
                replyOn(fd, frame, static_cast<int>(length));
            } else {
                client.answers.push_back({nowUs + m_replyDelayUs, client.rx.substr(0, length)});
                due.push({client.answers.back().dueUs, this, fd});
            }
            client.rx.erase(0, length);
            continue;
        }
        // What the fault makes of the reply: libmodbus's reply, caught.
        AdvanceSimInputs(m_mapping, m_inputs);
        const std::string reply =
            isBehind(frame[6]) ? m_capture.reply(m_ctx, frame, static_cast<int>(length), m_mapping)
                               : m_capture.exception(m_ctx, frame, MODBUS_EXCEPTION_GATEWAY_TARGET);
        client.rx.erase(0, length);
        if (reply.empty())
            continue;
        const std::size_t had = client.pending.size();
        client.shaper.shape(reply, nowUs + m_replyDelayUs, client.pending);
        for (std::size_t i = had; i < client.pending.size(); ++i)
            due.push({client.pending[i].dueUs, this, fd});
    }
}

bool TcpModule::isBehind(int unit) const {
    return m_gatewayUnits.empty() ||
           std::find(m_gatewayUnits.begin(), m_gatewayUnits.end(), unit) != m_gatewayUnits.end();
}

void TcpModule::replyOn(int fd, const std::uint8_t* request, int length) {
    AdvanceSimInputs(m_mapping, m_inputs);
    const int peer = modbus_get_socket(m_ctx);
    modbus_set_socket(m_ctx, fd);
    if (isBehind(request[6]))
        modbus_reply(m_ctx, request, length, m_mapping);
    else
        modbus_reply_exception(m_ctx, request, MODBUS_EXCEPTION_GATEWAY_TARGET);
    modbus_set_socket(m_ctx, peer);
}

void TcpModule::writeDue(int fd, std::int64_t nowUs) {
    // A client gone since (or a descriptor taken again) has nothing due.
    auto it = m_clients.find(fd);
    if (it == m_clients.end())
        return;
    Client& client = it->second;
    auto& answers = client.answers;
    std::size_t answered = 0;
    for (; answered < answers.size() && answers[answered].dueUs <= nowUs; ++answered) {
        const std::string& request = answers[answered].bytes;
        replyOn(fd, reinterpret_cast<const std::uint8_t*>(request.data()),
                static_cast<int>(request.size()));
    }
    answers.erase(answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(answered));
    auto& pending = client.pending;
    while (!pending.empty() && pending.front().dueUs <= nowUs) {
        const std::string bytes = std::move(pending.front().bytes);
        pending.erase(pending.begin());
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
            std::fprintf(stderr, "brindle-sim: TCP send failed: %s\n", std::strerror(errno));
    }
    if (pending.empty() && !client.hungUp && client.shaper.hangupDue()) {
        std::fprintf(stderr, "brindle-sim: closing a Modbus/TCP connection\n");
        ::shutdown(fd, SHUT_WR);
        client.hungUp = true;
    }
}

void ServeTcpModules(const std::vector<TcpModule*>& modules, int wakeFd,
                     const volatile std::sig_atomic_t& stop) {
    // The kernel keeps the set of descriptors waited for: a wake costs what
    // is ready, not what is open. An event's data is the module's place in
    // `modules` and the descriptor.
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) {
        std::fprintf(stderr, "brindle-sim: epoll: %s\n", std::strerror(errno));
        return;
    }
    const auto watch = [epoll](std::uint64_t module, int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = module << 32 | static_cast<std::uint32_t>(fd);
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    };
    constexpr std::uint64_t Wake = 0xFFFFFFFF;
    watch(Wake, wakeFd);
    for (std::size_t m = 0; m < modules.size(); ++m)
        watch(m, modules[m]->listenFd());

    DueWrites due;
    epoll_event events[256];
    while (!stop) {
        // At least every 100 ms, to see a stop asked.
        std::int64_t waitUs = 100000;
        if (!due.empty())
            waitUs = std::clamp<std::int64_t>(due.top().dueUs - NowUs(), 0, waitUs);
        const timespec timeout{static_cast<time_t>(waitUs / 1000000),
                               static_cast<long>(waitUs % 1000000) * 1000};
        const int ready = ::epoll_pwait2(epoll, events, std::size(events), &timeout, nullptr);
        const std::int64_t now = NowUs();
        for (int i = 0; i < ready; ++i) {
            const std::uint64_t m = events[i].data.u64 >> 32;
            const int fd = static_cast<int>(events[i].data.u64 & 0xFFFFFFFF);
            if (m == Wake)
                continue;
            TcpModule* module = modules[m];
            if (fd == module->listenFd()) {
                if (const int client = module->onListenReadable(); client >= 0)
                    watch(m, client);
            } else {
                module->onClientReadable(fd, now, due);
            }
        }
        // A closed descriptor leaves the set by itself.
        const std::int64_t after = NowUs();
        while (!due.empty() && due.top().dueUs <= after) {
            const DueWrite write = due.top();
            due.pop();
            write.module->writeDue(write.fd, after);
        }
    }
    ::close(epoll);
}
