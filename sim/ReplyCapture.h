// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <modbus.h>
#include <string>

// Lets libmodbus build a reply, CRC or header included, without sending
// it: the reply is written into a socket pair and read back, so that the
// simulator decides when and how it reaches the peer.
class ReplyCapture {
public:
    ReplyCapture();
    ~ReplyCapture();
    ReplyCapture(const ReplyCapture&) = delete;
    ReplyCapture& operator=(const ReplyCapture&) = delete;

    bool ok() const { return m_pair[0] >= 0; }
    std::string reply(modbus_t* ctx, const std::uint8_t* request, int length,
                      modbus_mapping_t* mapping);
    // The exception reply with `code` to `request`.
    std::string exception(modbus_t* ctx, const std::uint8_t* request, unsigned code);

private:
    std::string readBack(int length);

    int m_pair[2] = {-1, -1};
};
