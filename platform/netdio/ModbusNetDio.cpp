// SPDX-License-Identifier: GPL-3.0-or-later
#include "ModbusNetDio.h"

#include <cerrno>
#include <cstring>
#include <modbus.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

// Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. Zero and
// negative values are raised to 1 ms because libmodbus rejects a time-out of zero and would keep
// the one set before.
void setResponseTimeout(modbus_t* ctx, std::int32_t ms) {
    if (ms <= 0)
        ms = 1;
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(ms / 1000),
                                static_cast<uint32_t>((ms % 1000) * 1000));
}

} // namespace

// Frees a connection that is still held, so an owner need not call NETDIO_Close first.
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
    // The old connection goes before the new host is checked, so after any failure below there is
    // none, and reads return NotConnected.
    NETDIO_Disconnect();
    // No host name holds a blank; the resolver is not asked for one that
    // does, as the socket's host lookup does not ask it.
    if (!host || !*host || std::strpbrk(host, " \t\n\r\f\v"))
        return NoHost;
    // The cast brings back ports above 32767 that arrive as negative numbers: -15536 becomes
    // 50000.
    const std::string service = std::to_string(static_cast<std::uint16_t>(port));
    m_ctx = modbus_new_tcp_pi(host, service.c_str());
    if (!m_ctx)
        return OutOfMemory;
    // libmodbus bounds its connect by the response time-out.
    setResponseTimeout(m_ctx, connectTimeoutMs);
    // A context that did not connect is freed and set to null here, because m_ctx being set is
    // what the other calls take as being connected.
    if (modbus_connect(m_ctx) != 0) {
        modbus_free(m_ctx);
        m_ctx = nullptr;
        return ConnectFailed;
    }
    setResponseTimeout(m_ctx, receiveTimeoutMs);
    // A send time-out of 0 or less leaves the socket's own setting alone; 1500 becomes 1 s and
    // 500000 us.
    if (sendTimeoutMs > 0) {
        timeval tv{sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
        ::setsockopt(modbus_get_socket(m_ctx), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    m_host = host;
    // The new context has had no unit set, so the one remembered from the last connection must not
    // count, or modbus_set_slave would be skipped for it.
    m_unit = -1;
    return Ok;
}

std::int32_t ModbusNetDio::NETDIO_ReadCoil(const char* host, std::int16_t unit,
                                           std::int16_t firstCoil, std::int16_t count,
                                           std::uint8_t* buffer) {
    if (!m_open)
        return NotOpen;
    // Hosts are compared as text: a connection made to a name is not found under its numeric
    // address.
    if (!m_ctx || !host || m_host != host)
        return NotConnected;
    if (!buffer)
        return NoBuffer;
    if (count < 1 || count > BufferSize)
        return BadCount;
    if (firstCoil < 1)
        return BadAddress;
    // The unit is remembered only once libmodbus has accepted it, so a refused one is tried afresh
    // at the next call.
    if (unit != m_unit) {
        if (modbus_set_slave(m_ctx, unit) != 0)
            return ReadFailed;
        m_unit = unit;
    }
    // Coil number 1 is protocol address 0, hence the subtraction. Anything but the full count is a
    // failure, and the connection stays as it is.
    if (modbus_read_bits(m_ctx, firstCoil - 1, count, buffer) != count)
        return ReadFailed;
    return Ok;
}

std::int32_t ModbusNetDio::NETDIO_Request(const char* host, const ModbusRequest& request,
                                          std::uint8_t& exceptionCode) {
    if (!m_open)
        return NotOpen;
    if (!m_ctx || !host || m_host != host)
        return NotConnected;
    if (request.unit != m_unit) {
        if (modbus_set_slave(m_ctx, request.unit) != 0)
            return ReadFailed;
        m_unit = request.unit;
    }
    const int start = request.start;
    const int quantity = request.quantity;
    int rc = -1;
    switch (request.function) {
    case 1:
        rc = modbus_read_bits(m_ctx, start, quantity, m_bits.data());
        break;
    case 2:
        rc = modbus_read_input_bits(m_ctx, start, quantity, m_bits.data());
        break;
    case 3:
        rc = modbus_read_registers(m_ctx, start, quantity, m_registers.data());
        break;
    case 4:
        rc = modbus_read_input_registers(m_ctx, start, quantity, m_registers.data());
        break;
    case 5:
        // A single write returns 1 on success; it is turned into quantity so that the one
        // comparison after the switch serves every function.
        rc = modbus_write_bit(m_ctx, start, request.values.at(0) ? 1 : 0) == 1 ? quantity : -1;
        break;
    case 6:
        rc = modbus_write_register(m_ctx, start, request.values.at(0)) == 1 ? quantity : -1;
        break;
    case 15:
        // libmodbus wants one byte per coil, 0 or 1, so any nonzero value becomes 1. The request
        // must bring at least quantity values, and quantity must fit m_bits.
        for (int i = 0; i < quantity; ++i)
            m_bits[static_cast<std::size_t>(i)] =
                request.values[static_cast<std::size_t>(i)] ? 1 : 0;
        rc = modbus_write_bits(m_ctx, start, quantity, m_bits.data());
        break;
    case 16:
        rc = modbus_write_registers(m_ctx, start, quantity, request.values.data());
        break;
    default:
        return BadCount;
    }
    if (rc == quantity)
        return Ok;
    // libmodbus gives a module's exception as an errno past its base.
    const int error = errno;
    if (rc < 0 && error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + 0x100) {
        exceptionCode = static_cast<std::uint8_t>(error - MODBUS_ENOBASE);
        return ModbusException;
    }
    return ReadFailed;
}

// Closing comes before freeing, as modbus_free does not close the socket. Without a connection
// only the host is cleared, so repeated calls do no harm.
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
