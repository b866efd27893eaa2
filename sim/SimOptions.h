// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FaultMode.h"

#include <map>
#include <string>
#include <vector>

// What brindle-sim was asked to be.
struct SimOptions {
    int address = 1;                   // ASCII module address
    long baud = 0;                     // emulated line speed; 0: answer at once
    int bitsPerCharacter = 10;         // of the emulated framing: 8N1
    std::string tcpNode = "127.0.0.1"; // Modbus/TCP listening address
    std::string tcpService = "1502";   // and port ("0": any free port)
    bool serial = true;
    std::string device; // serve this serial device; empty: a pseudo-terminal of its own
    bool tcp = true;
    std::string fault = "none"; // see FaultMode.h
    // The Modbus/RTU units on the serial line; each may have a fault mode
    // and a speed of its own.
    std::vector<int> units{1};
    std::map<int, FaultMode> unitFaults;
    std::map<int, long> unitBauds;
    // A gateway's: the unit ids that answer over Modbus/TCP; any other gets
    // exception 11, the target device failed to respond. Empty: all answer.
    std::vector<int> gatewayUnits;
    int tcpCount = 1;      // servers on consecutive ports
    int tcpThreads = 0;    // the threads that serve them; 0: see ParseSimOptions
    long replyDelayUs = 0; // before each reply, on top of the line's time
};

// Returns false (after printing why, or the help) when the program should end.
bool ParseSimOptions(int argc, char** argv, SimOptions& options, int& exitCode);
