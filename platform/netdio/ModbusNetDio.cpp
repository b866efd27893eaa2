// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModbusNetDio.h"

#include <cstring>
#include <modbus.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

void setResponseTimeout(modbus_t* ctx, std::int32_t ms) {
    if (ms <= 0)
        ms = 1;
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(ms / 1000),
                                static_cast<uint32_t>((ms % 1000) * 1000));
}

} // namespace

ModbusNetDio::~ModbusNetDio() {
    NETDIO_Close();
}

std::int32_t ModbusNetDio::NETDIO_Open() {
    m_open = true;
    return Ok;
}

std::int32_t ModbusNetDio::NETDIO_Connect(const char* host, std::int16_t port,
                                          std::int32_t connectTimeoutMs, std::int32_t sendTimeoutMs,
                                          std::int32_t receiveTimeoutMs) {
    if (!m_open)
        return NotOpen;
    NETDIO_Disconnect();
    // No host name holds a blank; the resolver is not asked for one that
    // does, as the socket's host lookup does not ask it.
    if (!host || !*host || std::strpbrk(host, " \t\n\r\f\v"))
        return NoHost;
    const std::string service = std::to_string(static_cast<std::uint16_t>(port));
    m_ctx = modbus_new_tcp_pi(host, service.c_str());
    if (!m_ctx)
        return OutOfMemory;
    // libmodbus bounds its connect by the response time-out.
    setResponseTimeout(m_ctx, connectTimeoutMs);
    if (modbus_connect(m_ctx) != 0) {
        modbus_free(m_ctx);
        m_ctx = nullptr;
        return ConnectFailed;
    }
    setResponseTimeout(m_ctx, receiveTimeoutMs);
    if (sendTimeoutMs > 0) {
        timeval tv{sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
        ::setsockopt(modbus_get_socket(m_ctx), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    m_host = host;
    m_unit = -1;
    return Ok;
}

std::int32_t ModbusNetDio::NETDIO_ReadCoil(const char* host, std::int16_t unit,
                                           std::int16_t firstCoil, std::int16_t count,
                                           std::uint8_t* buffer) {
    if (!m_open)
        return NotOpen;
    if (!m_ctx || !host || m_host != host)
        return NotConnected;
    if (!buffer)
        return NoBuffer;
    if (count < 1 || count > BufferSize)
        return BadCount;
    if (firstCoil < 1)
        return BadAddress;
    if (unit != m_unit) {
        if (modbus_set_slave(m_ctx, unit) != 0)
            return ReadFailed;
        m_unit = unit;
    }
    if (modbus_read_bits(m_ctx, firstCoil - 1, count, buffer) != count)
        return ReadFailed;
    return Ok;
}

void ModbusNetDio::NETDIO_Disconnect() {
    if (m_ctx) {
        modbus_close(m_ctx);
        modbus_free(m_ctx);
        m_ctx = nullptr;
    }
    m_host.clear();
}

void ModbusNetDio::NETDIO_Close() {
    NETDIO_Disconnect();
    m_open = false;
}
