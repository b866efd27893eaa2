// SPDX-License-Identifier: GPL-3.0-or-later
#include "ReplyCapture.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// Gets libmodbus's reply as bytes instead of letting it go out on the line. The context's socket
// is swapped for one end of a socket pair while libmodbus builds and sends the reply, then put
// back, and the bytes are read from the other end. The context must not be used elsewhere
// meanwhile.
ReplyCapture::ReplyCapture() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair) != 0) {
        m_pair[0] = m_pair[1] = -1;
        return;
    }
    ::fcntl(m_pair[1], F_SETFL, ::fcntl(m_pair[1], F_GETFL) | O_NONBLOCK);
}

ReplyCapture::~ReplyCapture() {
    for (int fd : m_pair) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::string ReplyCapture::reply(modbus_t* ctx, const std::uint8_t* request, int length,
                                modbus_mapping_t* mapping) {
    const int peer = modbus_get_socket(ctx);
    modbus_set_socket(ctx, m_pair[0]);
    const int rc = modbus_reply(ctx, request, length, mapping);
    // Put back before the result is looked at, so a failed reply restores it too.
    modbus_set_socket(ctx, peer);
    return rc > 0 ? readBack(rc) : std::string();
}

std::string ReplyCapture::exception(modbus_t* ctx, const std::uint8_t* request, unsigned code) {
    const int peer = modbus_get_socket(ctx);
    modbus_set_socket(ctx, m_pair[0]);
    const int rc = modbus_reply_exception(ctx, request, code);
    modbus_set_socket(ctx, peer);
    return rc > 0 ? readBack(rc) : std::string();
}

std::string ReplyCapture::readBack(int length) {
    // What libmodbus said it sent, and no more: a read that would only
    // find the pair empty is spared.
    std::string out(static_cast<std::size_t>(length), '\0');
    std::size_t got = 0;
    // A stream may hand over the bytes in pieces; an error or end cuts the result to what came.
    while (got < out.size()) {
        const ssize_t n = ::read(m_pair[1], out.data() + got, out.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}
