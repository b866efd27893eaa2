// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/TestSettings.h"

#include <cstdint>

// The module library: Modbus/TCP reads of a DIO module's coils. Every call
// but Disconnect and Close returns a status, 0 for success.
class NetDioApi {
public:
    // Statuses.
    static constexpr std::int32_t Ok = 0;
    static constexpr std::int32_t NotOpen = 1;       // NETDIO_Open was not called
    static constexpr std::int32_t NoHost = 2;        // host text missing or empty
    static constexpr std::int32_t ConnectFailed = 3; // no connection to host and port
    static constexpr std::int32_t NotConnected = 4;  // no connection for that host
    static constexpr std::int32_t BadCount = 5;      // count outside 1 to BufferSize
    static constexpr std::int32_t BadAddress = 6;    // coil number outside 1 to 65536
    static constexpr std::int32_t ReadFailed = 7;    // the module did not answer as asked
    static constexpr std::int32_t NoBuffer = 8;      // buffer missing
    static constexpr std::int32_t OutOfMemory = 9;
    static constexpr std::int32_t ModbusException = 10; // the module sent an exception reply

    // The largest number of values a read writes: one byte per coil into
    // the caller's 128-byte buffer.
    static constexpr int BufferSize = 128;

    virtual ~NetDioApi() = default;

    // Makes the library ready; 0 again at every later call.
    virtual std::int32_t NETDIO_Open() = 0;
    // Connects to host (name or address, NUL-terminated) and port, the port
    // taken as unsigned 16-bit; the three values are the connect, send and
    // receive time-outs in milliseconds.
    virtual std::int32_t NETDIO_Connect(const char* host, std::int16_t port,
                                        std::int32_t connectTimeoutMs, std::int32_t sendTimeoutMs,
                                        std::int32_t receiveTimeoutMs) = 0;
    // Reads `count` coils from coil number `firstCoil` (1 is protocol
    // address 0) of `unit` over the connection to `host`, writing one byte
    // per coil, 0 or 1, into `buffer`. Returns when the read is over.
    virtual std::int32_t NETDIO_ReadCoil(const char* host, std::int16_t unit,
                                         std::int16_t firstCoil, std::int16_t count,
                                         std::uint8_t* buffer) = 0;
    // Sends `request` (any function of ModbusRequest) over the connection
    // to `host` and waits for its reply; what a read brings is dropped. An
    // exception reply returns ModbusException with its code in
    // `exceptionCode`.
    virtual std::int32_t NETDIO_Request(const char* host, const ModbusRequest& request,
                                        std::uint8_t& exceptionCode) = 0;
    virtual void NETDIO_Disconnect() = 0;
    virtual void NETDIO_Close() = 0;
};
