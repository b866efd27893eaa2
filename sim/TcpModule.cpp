// SPDX-License-Identifier: GPL-3.0-or-later
#include "TcpModule.h"

#include "RegisterMap.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <poll.h>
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

std::vector<int> TcpModule::clientFds() const {
    std::vector<int> fds;
    for (const auto& [fd, client] : m_clients)
        fds.push_back(fd);
    return fds;
}

void TcpModule::onListenReadable() {
    int server = m_listen;
    const int fd = modbus_tcp_pi_accept(m_ctx, &server);
    if (fd >= 0)
        m_clients.emplace(fd, Client{ReplyShaper(m_fault), {}, false, {}});
}

void TcpModule::drop(int fd) {
    ::close(fd);
    m_clients.erase(fd);
}

void TcpModule::onClientReadable(int fd, std::int64_t nowUs) {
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
        AdvanceSimInputs(m_mapping, m_inputs);
        const bool behind = m_gatewayUnits.empty() ||
                            std::find(m_gatewayUnits.begin(), m_gatewayUnits.end(), frame[6]) !=
                                m_gatewayUnits.end();
        const bool silent =
            std::find(m_silentUnits.begin(), m_silentUnits.end(), frame[6]) != m_silentUnits.end();
        const std::string reply =
            silent   ? std::string()
            : behind ? m_capture.reply(m_ctx, frame, static_cast<int>(length), m_mapping)
                     : m_capture.exception(m_ctx, frame, MODBUS_EXCEPTION_GATEWAY_TARGET);
        client.rx.erase(0, length);
        if (!reply.empty())
            client.shaper.shape(reply, nowUs + m_replyDelayUs, client.pending);
    }
}

void TcpModule::writeDue(std::int64_t nowUs) {
    std::vector<int> hangups;
    for (auto& [fd, client] : m_clients) {
        auto& pending = client.pending;
        while (!pending.empty() && pending.front().dueUs <= nowUs) {
            const std::string bytes = std::move(pending.front().bytes);
            pending.erase(pending.begin());
            if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)
                std::fprintf(stderr, "brindle-sim: TCP send failed: %s\n", std::strerror(errno));
        }
        if (pending.empty() && !client.hungUp && client.shaper.hangupDue())
            hangups.push_back(fd);
    }
    for (int fd : hangups) {
        std::fprintf(stderr, "brindle-sim: closing a Modbus/TCP connection\n");
        ::shutdown(fd, SHUT_WR);
        m_clients.at(fd).hungUp = true;
    }
}

std::int64_t TcpModule::nextDueUs() const {
    std::int64_t next = -1;
    for (const auto& [fd, client] : m_clients) {
        for (const auto& w : client.pending) {
            if (next < 0 || w.dueUs < next)
                next = w.dueUs;
        }
    }
    return next;
}

void ServeTcpModules(const std::vector<TcpModule*>& modules, int wakeFd,
                     const volatile std::sig_atomic_t& stop) {
    std::vector<pollfd> fds;
    std::vector<TcpModule*> owners; // of each descriptor in fds
    while (!stop) {
        fds.clear();
        owners.clear();
        fds.push_back({wakeFd, POLLIN, 0});
        owners.push_back(nullptr);
        // At least every 100 ms, to see a stop asked.
        std::int64_t waitUs = 100000;
        const std::int64_t before = NowUs();
        for (TcpModule* module : modules) {
            fds.push_back({module->listenFd(), POLLIN, 0});
            owners.push_back(module);
            for (const auto& [fd, client] : module->m_clients) {
                fds.push_back({fd, POLLIN, 0});
                owners.push_back(module);
            }
            if (const std::int64_t due = module->nextDueUs(); due >= 0)
                waitUs = std::min<std::int64_t>(waitUs, std::max<std::int64_t>(0, due - before));
        }
        const timespec timeout{static_cast<time_t>(waitUs / 1000000),
                               static_cast<long>(waitUs % 1000000) * 1000};
        const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        const std::int64_t now = NowUs();
        for (TcpModule* module : modules)
            module->writeDue(now);
        if (ready <= 0)
            continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)) || !owners[i])
                continue;
            if (fds[i].fd == owners[i]->listenFd())
                owners[i]->onListenReadable();
            else
                owners[i]->onClientReadable(fds[i].fd, now);
        }
        const std::int64_t after = NowUs();
        for (TcpModule* module : modules)
            module->writeDue(after);
    }
}
