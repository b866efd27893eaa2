// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

// What is wrong with a reply whose bytes are not what the module must send.
enum class ReplyFault : std::uint8_t {
    None,       // a reply as it must be
    Start,      // ASCII: not the reply's start character
    Address,    // ASCII: another module's address; RTU: another unit
    Terminator, // ASCII: no carriage return where the reply ends
    Checksum,   // RTU: the CRC does not match
    Function,   // RTU, Modbus/TCP: another function code
    Header,     // Modbus/TCP: the header is not the request's
    Unit,       // Modbus/TCP: another unit
    Length,     // more bytes than the reply has, or fewer
    ByteCount,  // Modbus: a byte count, or a write's echo, that is not the request's
    Exception,  // Modbus: an exception reply, counted by its code as well
};
inline constexpr int ReplyFaultKinds = 11;
// The kinds of a bad reply, in the order reports list them.
inline constexpr ReplyFault BadReplyKinds[] = {
    ReplyFault::Start,     ReplyFault::Address,  ReplyFault::Terminator, ReplyFault::Checksum,
    ReplyFault::Function,  ReplyFault::Header,   ReplyFault::Unit,       ReplyFault::Length,
    ReplyFault::ByteCount, ReplyFault::Exception};

// The name of a kind as reports write it ("crc", "terminator").
const char* ReplyFaultName(ReplyFault fault);
