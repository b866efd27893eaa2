// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReplyCapture.h"
#include "ReplyShaper.h"
#include "SimOptions.h"

#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <modbus.h>
#include <queue>
#include <string>
#include <vector>

class TcpModule;

// A write of a client's that comes due: the thread that serves the module
// looks at that client then, and at no other.
struct DueWrite {
    std::int64_t dueUs;
    TcpModule* module;
    int fd;
    bool operator>(const DueWrite& other) const { return dueUs > other.dueUs; }
};
// The soonest first.
using DueWrites = std::priority_queue<DueWrite, std::vector<DueWrite>, std::greater<>>;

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

    // Takes a connection that waits; returns its descriptor, or -1.
    int onListenReadable();
    // Reads what came on client `fd` and schedules the replies, telling
    // `due` when they are to be written.
    void onClientReadable(int fd, std::int64_t nowUs, DueWrites& due);
    // Writes what of client `fd` is due by `nowUs`.
    void writeDue(int fd, std::int64_t nowUs);

private:
    struct Client {
        ReplyShaper shaper;
        std::vector<ScheduledWrite> answers; // requests to answer when due, in order
        std::vector<ScheduledWrite> pending; // what a fault made of replies, to write when due
        bool hungUp = false;                 // our side is shut; what still comes is discarded
        std::string rx;                      // what came of requests not yet whole
    };
    void drop(int fd);
    // Answers `request` on client `fd` at once: the reply, or the gateway's
    // exception for a unit not behind it.
    void replyOn(int fd, const std::uint8_t* request, int length);
    // Whether `unit` is behind the gateway, if the module is one.
    bool isBehind(int unit) const;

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
