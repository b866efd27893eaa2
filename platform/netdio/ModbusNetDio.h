// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "NetDioApi.h"

#include <array>
#include <string>

// Keeps one libmodbus connection together with the host it was made for and the unit last set on
// it, so that after NETDIO_Open and NETDIO_Connect a read or request is matched to its host and
// sets the unit only when it changes.
typedef struct _modbus modbus_t;

// The module library over libmodbus: one Modbus/TCP connection at a time.
class ModbusNetDio final : public NetDioApi {
public:
    ModbusNetDio() = default;
    ~ModbusNetDio() override;
    // The object owns m_ctx; a copy would free it a second time.
    ModbusNetDio(const ModbusNetDio&) = delete;
    ModbusNetDio& operator=(const ModbusNetDio&) = delete;

    std::int32_t NETDIO_Open() override;
    std::int32_t NETDIO_Connect(const char* host, std::int16_t port, std::int32_t connectTimeoutMs,
                                std::int32_t sendTimeoutMs, std::int32_t receiveTimeoutMs) override;
    std::int32_t NETDIO_ReadCoil(const char* host, std::int16_t unit, std::int16_t firstCoil,
                                 std::int16_t count, std::uint8_t* buffer) override;
    std::int32_t NETDIO_Request(const char* host, const ModbusRequest& request,
                                std::uint8_t& exceptionCode) override;
    void NETDIO_Disconnect() override;
    void NETDIO_Close() override;

private:
    bool m_open = false;
    modbus_t* m_ctx = nullptr;
    std::string m_host;
    int m_unit = -1;
    // What a request reads, and a write of coils sends.
    std::array<std::uint8_t, 2000> m_bits{};
    // 125 registers is the most one Modbus read can bring.
    std::array<std::uint16_t, 125> m_registers{};
};
