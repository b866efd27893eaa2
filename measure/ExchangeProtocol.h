// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ReplyFault.h"

#include <QByteArrayView>
#include <QString>
#include <cstddef>
#include <cstdint>

// What the bytes received so far are, as a rule reads them.
struct ReplyReading {
    enum class Kind {
        NeedMore,   // not yet a whole reply
        Reply,      // the reply to the current request, good or bad: `length` bytes
        Late,       // the reply to an earlier request that timed out: `length` bytes
        Stray,      // a frame that answers no request: `length` bytes
        Unexpected, // not what the window's test counts; it says so and waits for more
    };
    Kind kind = Kind::NeedMore;
    ReplyFault fault = ReplyFault::None;
    qsizetype length = 0;
    std::uint8_t exceptionCode = 0; // a Modbus exception reply's
};

// What a protocol knows of one exchange: the request to write next, and
// the two ways its replies are read. The window's way counts bytes and
// never reads them; the checked way reads each reply as a frame of the
// protocol, says what is wrong with it and knows a late one. Which of the
// two applies is the rule's choice, never the protocol's or the engine's.
class ExchangeProtocol {
public:
    virtual ~ExchangeProtocol() = default;

    // A run begins: the requests are numbered from the start again.
    virtual void restart() {}
    // The request to write now.
    virtual QByteArrayView nextRequest() = 0;
    // Which module of a bus the request last written went to: 0 where
    // there is one.
    virtual std::size_t currentPart() const { return 0; }
    // The parts it asks in turn.
    virtual std::size_t parts() const { return 1; }
    // The window's way: the number of bytes waiting alone decides.
    virtual ReplyReading counted(QByteArrayView received) const = 0;
    // The checked way.
    virtual ReplyReading checked(QByteArrayView received) const = 0;
    // How many bytes waiting are worth a look, for a line that says when
    // so many have come: the window's way, a whole reply's length; the
    // checked way, any byte, since a reply may be shorter than the one asked
    // for (a Modbus exception) and is read as it comes.
    virtual qsizetype countedThreshold() const { return 1; }
    qsizetype checkedThreshold() const { return 1; }
    // The request last written got no reply in time: a reply to it that
    // still comes is late.
    virtual void requestTimedOut() {}
    // What the window's test says of an Unexpected reading of `received`.
    virtual QString unexpectedText(qsizetype /*received*/) const { return {}; }
};
