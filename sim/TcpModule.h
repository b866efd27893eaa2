// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReplyCapture.h"
#include "ReplyShaper.h"
#include "SimOptions.h"

#include <csignal>
#include <map>
#include <modbus.h>
#include <string>
#include <vector>

// The Ethernet side of the simulated module: a Modbus/TCP server (libmodbus)
// that answers Read Coils and Read Discrete Inputs.
class TcpModule {
public:
    TcpModule(FaultMode fault, long replyDelayUs) : m_fault(fault), m_replyDelayUs(replyDelayUs) {}
    ~TcpModule();
    TcpModule(const TcpModule&) = delete;
    TcpModule& operator=(const TcpModule&) = delete;

    // Listens on `service` of the options' node; `bound` is the address and
    // port actually taken.
    bool listen(const SimOptions& options, const std::string& service, std::string& bound,
                std::string& error);
    friend void ServeTcpModules(const std::vector<TcpModule*>& modules, int wakeFd,
                                const volatile std::sig_atomic_t& stop);

    int listenFd() const { return m_listen; }
    std::vector<int> clientFds() const;

    void onListenReadable();
    void onClientReadable(int fd, std::int64_t nowUs);
    void writeDue(std::int64_t nowUs);
    std::int64_t nextDueUs() const;

private:
    struct Client {
        ReplyShaper shaper;
        std::vector<ScheduledWrite> pending;
        bool hungUp = false; // our side is shut; what still comes is discarded
        std::string rx;      // what came of requests not yet whole
    };
    void drop(int fd);

    FaultMode m_fault;
    long m_replyDelayUs;
    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_mapping = nullptr;
    int m_listen = -1;
    std::map<int, Client> m_clients;
    ReplyCapture m_capture;
    unsigned m_inputs = 0;
    std::vector<int> m_gatewayUnits; // empty: every unit id answers
    std::vector<int> m_silentUnits;  // unit ids that are never answered
};

// Serves `modules` until `stop` is set: the loop of one thread, which
// waits for all of them at once, and for `wakeFd` to become readable when
// the stop is asked, so that it ends at once.
void ServeTcpModules(const std::vector<TcpModule*>& modules, int wakeFd,
                     const volatile std::sig_atomic_t& stop);
