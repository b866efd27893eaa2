// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunEnd.h"

#include <QByteArrayView>
#include <QtGlobal>
#include <cstddef>

// What a link tells the run it belongs to.
class LinkEvents {
public:
    // The link `link` is open (a connection stands, a line is open).
    virtual void linkOpened(std::size_t link) = 0;
    // Bytes came on it.
    virtual void linkReceived(std::size_t link, QByteArrayView bytes) = 0;
    // It failed, was refused or was closed by its peer: why.
    virtual void linkLost(std::size_t link, const RunEnd& why) = 0;
    // A request it held back (the silence a bus needs between frames) went
    // out only now.
    virtual void linkSent(std::size_t link) = 0;

protected:
    ~LinkEvents() = default;
};

// One line or connection of a run: a serial line, a Modbus/TCP
// connection. The run opens it, writes the requests of its parts and is
// told through its LinkEvents what came, at once or later.
class RunLink {
public:
    virtual ~RunLink() = default;

    // From now on, what happens is told to `events` as link `index`.
    virtual void attach(LinkEvents& events, std::size_t index) = 0;
    // Opens or connects it; how that went is told as an event, at once
    // or later.
    virtual void open() = 0;
    virtual void close() = 0;
    // Bytes written that it has not taken yet (a peer that reads nothing).
    virtual qint64 bytesWaiting() const = 0;
    virtual void send(QByteArrayView bytes) = 0;
    // What has come and was not told yet is thrown away.
    virtual void discardInput() = 0;
};
