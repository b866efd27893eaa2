// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReplyCapture.h"
#include "ReplyShaper.h"
#include "SimOptions.h"

#include <map>
#include <modbus.h>
#include <string>
#include <vector>

// The Ethernet side of the simulated module: a Modbus/TCP server (libmodbus)
// that answers Read Coils and Read Discrete Inputs.
class TcpModule {
public:
    explicit TcpModule(FaultMode fault) : m_fault(fault) {}
    ~TcpModule();
    TcpModule(const TcpModule&) = delete;
    TcpModule& operator=(const TcpModule&) = delete;

    // Listens; `bound` is the address and port actually taken.
    bool listen(const SimOptions& options, std::string& bound, std::string& error);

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
    };
    void drop(int fd);

    FaultMode m_fault;
    modbus_t* m_ctx = nullptr;
    modbus_mapping_t* m_mapping = nullptr;
    int m_listen = -1;
    std::map<int, Client> m_clients;
    ReplyCapture m_capture;
    unsigned m_inputs = 0;
};
