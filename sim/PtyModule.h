// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReplyCapture.h"
#include "ReplyShaper.h"
#include "SimOptions.h"

#include <cstdint>
#include <modbus.h>
#include <random>
#include <string>
#include <vector>

// The serial side of the simulated module: a pseudo-terminal whose other
// end a serial test opens, or a serial device it is given. Requests that begin with "$" are ASCII
// commands; anything else is read as Modbus/RTU.
// The silence that ends a Modbus/RTU frame at `baud`, in microseconds.
std::int64_t RtuSilenceUs(long baud, int bitsPerCharacter);

class PtyModule {
public:
    PtyModule(const SimOptions& options, FaultMode fault);
    ~PtyModule();
    PtyModule(const PtyModule&) = delete;
    PtyModule& operator=(const PtyModule&) = delete;

    // Opens the pseudo-terminal, or the given device; `device` is the path
    // a client opens, or the given one.
    bool open(std::string& device, std::string& error);
    int fd() const { return m_master; }
    bool isOpen() const { return m_master >= 0; }

    void onReadable(std::int64_t nowUs);
    void writeDue(std::int64_t nowUs);
    // Time of the next scheduled write, or -1.
    std::int64_t nextDueUs() const;
    // The requests answered so far.
    std::uint64_t answered() const { return m_answered; }

private:
    bool openDevice(std::string& device, std::string& error);
    bool setUpModbus(const char* name, std::string& error);
    void handleRequests(std::int64_t nowUs);
    // Schedules `reply`; on an emulated line it leaves when the request and
    // the reply would have crossed it, and a Modbus/RTU reply after the
    // request's 3.5-character silence as well.
    // A Modbus/RTU unit of the bus on the line: its own fault mode, and
    // the speed it listens at, if it has one of its own.
    struct Unit {
        int id;
        ReplyShaper shaper;
        long baud;
    };
    Unit* unitOf(int unit);
    // The speed the other end set the line to; 0 when it cannot be read.
    long lineSpeed() const;
    void answer(const std::string& request, const std::string& reply, std::int64_t nowUs, bool rtu,
                ReplyShaper& shaper);
    void hangup();

    SimOptions m_options;
    std::uint64_t m_answered = 0;
    ReplyShaper m_shaper; // the ASCII module's
    std::vector<Unit> m_units;
    std::mt19937 m_garble{777};
    int m_master = -1;
    int m_slaveHold = -1; // keeps the line up between the client's opens
    std::string m_rx;
    std::vector<ScheduledWrite> m_pending;
    modbus_t* m_rtu = nullptr;
    modbus_mapping_t* m_mapping = nullptr;
    ReplyCapture m_capture;
    unsigned m_inputs = 0;
};
