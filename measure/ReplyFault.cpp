// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplyFault.h"

// Maps each fault kind to a string literal through one switch, so the returned pointer stays valid
// for the whole program and is not the caller's to free.
const char* ReplyFaultName(ReplyFault fault) {
    switch (fault) {
    case ReplyFault::None:
        return "none";
    case ReplyFault::Start:
        return "start";
    case ReplyFault::Address:
        return "address";
    case ReplyFault::Terminator:
        return "terminator";
    case ReplyFault::Checksum:
        return "crc";
    case ReplyFault::Function:
        return "function";
    case ReplyFault::Header:
        return "header";
    case ReplyFault::Unit:
        return "unit";
    case ReplyFault::Length:
        return "length";
    case ReplyFault::ByteCount:
        return "byte_count";
    case ReplyFault::Exception:
        return "exception";
    }
    // Reached only by a value that is no enumerator, such as 11 cast to the type; without a
    // default label, compilers can warn of a kind that lacks its case.
    return "?";
}
