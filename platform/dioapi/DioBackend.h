// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A device as the driver knows it.
struct DioDevice {
    std::int32_t deviceNum = 0;
    std::string name;
    std::int16_t diChannels = 0;
    std::int16_t dioPorts = 0;
    std::int16_t doChannels = 0;
    std::vector<DioDevice> modules; // sub-devices, each a device of its own
};

// Where the driver library's devices come from.
class DioBackend {
public:
    virtual ~DioBackend() = default;
    // The top-level devices, in the driver's order.
    virtual const std::vector<DioDevice>& devices() const = 0;
    // Reads one 8-bit port of an open device; the index is the device's
    // place in the open table. Must be cheap: it is called back to back.
    virtual std::uint8_t readPort(int openIndex, std::uint16_t port) = 0;
};

// The default backend: a few simulated boards and a unit with modules,
// whose ports return changing values.
class SimulatedDioBackend final : public DioBackend {
public:
    SimulatedDioBackend();
    const std::vector<DioDevice>& devices() const override { return m_devices; }
    std::uint8_t readPort(int openIndex, std::uint16_t port) override {
        return static_cast<std::uint8_t>(++m_counter[openIndex & 15] + port);
    }

private:
    std::vector<DioDevice> m_devices;
    std::uint8_t m_counter[16] = {};
};
