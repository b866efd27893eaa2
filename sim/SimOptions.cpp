// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimOptions.h"

#include "FaultMode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Turns the command line into the SimOptions that main hands to the serial and TCP sides, and
// holds the help text. Arguments are taken left to right by one chain of tests; the small parsers
// above it check ranges and write their result only on success. A false return ends the program
// with the exit code set here: 0 after help or version, 64 after a bad argument. Options read
// before the bad one stay stored, so the struct is meant for use only after a true return.
const char* const usage =
    "Usage: brindle-sim [options]\n"
    "A simulated DIO module for Brindle. It opens a pseudo-terminal and prints\n"
    "  serial DEVICE\n"
    "for the serial device to open, and serves Modbus/TCP, printing\n"
    "  tcp ADDRESS:PORT\n"
    "On the serial line it answers the ASCII command \"$AA6\" for its address and\n"
    "Modbus/RTU requests for its units (unit 1); on TCP, Modbus/TCP requests for\n"
    "any unit. Both serve functions 1 to 6, 15 and 16: read coils, discrete\n"
    "inputs, holding and input registers, and write a coil, a register, coils and\n"
    "registers, on a map of 2048 bits and 1024 registers of each kind whose first\n"
    "inputs change as they are read.\n"
    "At its first answer on the serial line it prints\n"
    "  answering\n"
    "and it ends on Ctrl-C or SIGTERM, printing\n"
    "  answered N\n"
    "for the requests it answered on the serial line. Exit status: 0, 1 when it\n"
    "could not serve, 64 for a bad option.\n"
    "\n"
    "Options:\n"
    "  --address N        ASCII module address, 0 to 255 (default 1)\n"
    "  --device PATH      serve the serial line on this device (one end of a\n"
    "                     socat pair, or a real port) instead of a pseudo-terminal\n"
    "  --baud N           emulate a line of N bit/s: each reply is delayed by the\n"
    "                     time its bytes and the request's take on such a line\n"
    "  --framing DPS      the emulated line's framing: data bits 7 or 8, parity\n"
    "                     N, E or O, stop bits 1 or 2 (default 8N1)\n"
    "  --tcp ADDRESS:PORT Modbus/TCP listening address (default 127.0.0.1:1502;\n"
    "                     port 0 takes any free port)\n"
    "  --no-tcp           serve only the serial line\n"
    "  --no-serial        serve only Modbus/TCP\n"
    "  --fault MODE       misbehave on purpose, for tests and demos:\n"
    "                     none, silent, short, double, garbage, split, hangup, slow\n"
    "  --units LIST       the Modbus/RTU units on the line, 1,2,7 or 1-4 (default 1);\n"
    "                     others stay silent\n"
    "  --unit-fault U=MODE  unit U misbehaves so (repeatable); on TCP, silent\n"
    "                     leaves that unit id's requests unanswered\n"
    "  --unit-baud U=N    unit U listens at N bit/s: at any other speed of the line\n"
    "                     its answers come out garbled (repeatable)\n"
    "  --gateway-units LIST  act as a Modbus/TCP gateway with these units behind\n"
    "                     it: any other unit id gets exception 11 (default: all\n"
    "                     answer)\n"
    "  --tcp-count N      N Modbus/TCP servers on consecutive ports from --tcp's\n"
    "                     (default 1)\n"
    "  --tcp-threads N    the threads that serve them, each a share of the servers\n"
    "                     (default half the processors)\n"
    "  --reply-delay TIME wait this long before each reply, as a real module's\n"
    "                     processing does, with its unit: 500us, 2ms, 0.5s\n"
    "  --help             this text\n"
    "  --version          the version\n";

// Accepts a decimal number only if it fills the whole text: strtol must stop at the terminator, so
// "12x" fails, and the test of the first character rejects empty text. A number too big for long
// comes back from strtol as the type's limit, which the range test then refuses as long as the
// bounds are narrower than long. `out` is untouched on failure.
bool parseLong(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!text[0] || *end || v < low || v > high)
        return false;
    out = v;
    return true;
}

// "1,2,7" or "1-4" or both, each 0 to 255.
bool parseUnits(const char* text, std::vector<int>& units) {
    std::vector<int> out;
    std::string all = text;
    std::size_t at = 0;
    // The comparison includes the end itself so that empty text or a trailing comma still yields
    // one last empty part, which parseLong refuses. After the last real part `at` is size + 1 and
    // the loop ends.
    while (at <= all.size()) {
        const std::size_t comma = std::min(all.find(',', at), all.size());
        const std::string part = all.substr(at, comma - at);
        const std::size_t dash = part.find('-');
        long first = 0;
        long last = 0;
        // Without a dash, substr(0, npos) is the whole part and both bounds read the same number.
        // With "1-2-3" the second bound is "2-3", which parseLong refuses, as it does the empty
        // first bound of "-3".
        if (!parseLong(part.substr(0, dash).c_str(), 0, 255, first) ||
            !parseLong(dash == std::string::npos ? part.c_str() : part.substr(dash + 1).c_str(), 0,
                       255, last) ||
            last < first)
            return false;
        for (long u = first; u <= last; ++u)
            out.push_back(static_cast<int>(u));
        at = comma + 1;
    }
    units = out;
    return !units.empty();
}

} // namespace

// A time as brindle's options take it, with its unit: 500us, 2ms, 1s;
// fractions allowed; 0 alone, which is none in any unit. In microseconds.
bool parseTimeUs(const char* text, double mostMs, long& us) {
    // strtod leaves `end` at the unit, which selects the factor to microseconds: "2ms" is 2 * 1000
    // = 2000, "0.5s" is 500000. A factor still 0 afterwards marks an unknown or absent unit.
    char* end = nullptr;
    const double number = std::strtod(text, &end);
    double toUs = 0;
    if (!std::strcmp(end, "us"))
        toUs = 1;
    else if (!std::strcmp(end, "ms"))
        toUs = 1000;
    else if (!std::strcmp(end, "s"))
        toUs = 1e6;
    else if (!*end && number == 0)
        toUs = 1;
    const double value = number * toUs;
    // The range is written as a negated "within" so that a NaN, for which each comparison is
    // false, is refused too. The `end == text` test catches a unit with no number before it, such
    // as "ms".
    if (!text[0] || end == text || toUs == 0 || !(value >= 0 && value <= mostMs * 1000))
        return false;
    // Adding a half before the cast rounds to the nearest microsecond: 1.6us becomes 2.
    us = static_cast<long>(value + 0.5);
    return true;
}

bool ParseSimOptions(int argc, char** argv, SimOptions& options, int& exitCode) {
    // Set first, so that each failure below can just return false; only help and version change
    // it.
    exitCode = 64;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Null when the option is the last argument, hence the `value &&` ahead of each use. A
        // branch that takes the value also steps `i` past it, or it would be read next as an
        // option.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            std::fputs(usage, stdout);
            exitCode = 0;
            return false;
        } else if (!std::strcmp(arg, "--version")) {
            // BRINDLE_VERSION must be a string literal, since it is joined to its neighbours at
            // compile time.
            std::fputs("brindle-sim " BRINDLE_VERSION "\n"
                       "Copyright (C) 2026 The Brindle developers\n"
                       "License GPLv3+: GNU GPL version 3 or later "
                       "<https://gnu.org/licenses/gpl.html>.\n",
                       stdout);
            exitCode = 0;
            return false;
        } else if (!std::strcmp(arg, "--address") && value && parseLong(value, 0, 255, n)) {
            options.address = static_cast<int>(n);
            ++i;
        } else if (!std::strcmp(arg, "--baud") && value && parseLong(value, 1, 100000000, n)) {
            options.baud = n;
            // The length test comes first: strchr also finds the terminating zero, so a shorter
            // text could otherwise match as a parity.
            ++i;
        } else if (!std::strcmp(arg, "--framing") && value && std::strlen(value) == 3 &&
                   (value[0] == '7' || value[0] == '8') && std::strchr("NEO", value[1]) &&
                   (value[2] == '1' || value[2] == '2')) {
            // Start bit, data bits, parity bit if there is one, and stop bits: 8N1 is 1 + 8 + 0 +
            // 1 = 10, 7E2 is 1 + 7 + 1 + 2 = 11.
            options.bitsPerCharacter =
                1 + (value[0] - '0') + (value[1] == 'N' ? 0 : 1) + (value[2] - '0');
            ++i;
        } else if (!std::strcmp(arg, "--tcp") && value && std::strrchr(value, ':')) {
            const std::string v = value;
            // The last colon separates the port, so the colons of an IPv6 address stay in the
            // node: "[::1]:1502" gives "[::1]" and "1502", and the brackets are then stripped.
            const auto colon = v.rfind(':');
            options.tcpNode = v.substr(0, colon);
            options.tcpService = v.substr(colon + 1);
            if (!options.tcpNode.empty() && options.tcpNode.front() == '[' &&
                options.tcpNode.back() == ']')
                options.tcpNode = options.tcpNode.substr(1, options.tcpNode.size() - 2);
            // Only a check: the port stays text in the options, and `n` is not used further.
            if (!parseLong(options.tcpService.c_str(), 0, 65535, n)) {
                std::fprintf(stderr, "brindle-sim: bad port in --tcp %s\n", value);
                return false;
            }
            ++i;
        } else if (!std::strcmp(arg, "--device") && value && value[0]) {
            options.device = value;
            ++i;
        } else if (!std::strcmp(arg, "--no-tcp")) {
            options.tcp = false;
        } else if (!std::strcmp(arg, "--no-serial")) {
            options.serial = false;
        } else if (!std::strcmp(arg, "--units") && value && parseUnits(value, options.units)) {
            ++i;
        } else if (!std::strcmp(arg, "--gateway-units") && value &&
                   parseUnits(value, options.gatewayUnits)) {
            ++i;
        } else if ((!std::strcmp(arg, "--unit-fault") || !std::strcmp(arg, "--unit-baud")) &&
                   value && std::strchr(value, '=')) {
            const std::string v = value;
            const auto eq = v.find('=');
            long unit = 0;
            long baud = 0;
            const auto mode = ParseFaultMode(v.substr(eq + 1));
            // Character 7 is the first letter after "--unit-", which tells the two options apart:
            // 'f' for the fault, 'b' for the baud rate. Each checks only its own kind of value.
            if (!parseLong(v.substr(0, eq).c_str(), 0, 255, unit) || (arg[7] == 'f' && !mode) ||
                (arg[7] == 'b' && !parseLong(v.substr(eq + 1).c_str(), 50, 4000000, baud))) {
                std::fprintf(stderr, "brindle-sim: bad %s %s\n", arg, value);
                return false;
            }
            // Assigning through the map's index means that a repeated option for the same unit
            // replaces the earlier one.
            if (arg[7] == 'f')
                options.unitFaults[int(unit)] = *mode;
            else
                options.unitBauds[int(unit)] = baud;
            ++i;
        } else if (!std::strcmp(arg, "--tcp-count") && value && parseLong(value, 1, 4096, n)) {
            options.tcpCount = static_cast<int>(n);
            ++i;
        } else if (!std::strcmp(arg, "--tcp-threads") && value && parseLong(value, 1, 4096, n)) {
            options.tcpThreads = static_cast<int>(n);
            ++i;
        } else if (!std::strcmp(arg, "--reply-delay") && value) {
            if (!parseTimeUs(value, 60000, options.replyDelayUs)) {
                std::fprintf(stderr,
                             "brindle-sim: bad --reply-delay %s: a time up to 60 s "
                             "with its unit, 500us, 2ms or 0.5s\n",
                             value);
                return false;
            }
            ++i;
        } else if (!std::strcmp(arg, "--fault") && value && ParseFaultMode(value)) {
            // Kept as the name, already known to parse: main parses it again and dereferences the
            // result without a test.
            options.fault = value;
            ++i;
        } else {
            // Values refused inside a branch's condition end up here as well, so "--address 300"
            // is reported as a bad argument '--address'.
            std::fprintf(stderr, "brindle-sim: bad argument '%s'\n\n%s", arg, usage);
            return false;
        }
    }
    // 0 can only be the default, as --tcp-threads takes 1 or more.
    if (options.tcpThreads == 0) {
        // Half the machine's processors, the other half for whoever measures.
        const unsigned cores = std::thread::hardware_concurrency();
        // hardware_concurrency may return 0 when the count is unknown, and a single core halves to
        // 0; the maximum keeps one thread in both cases. Eight cores give 4.
        options.tcpThreads = static_cast<int>(std::max(1u, cores / 2));
    }
    return true;
}
