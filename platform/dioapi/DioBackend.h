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
    // Where it comes from, so that no list leaves a simulated board to be
    // taken for a real one: "simulated", "comedi".
    std::string backend;
    std::string driver; // the kernel driver of a real board: "comedi_parport"
    std::string node;   // its device node: "/dev/comedi2"
    // Why it is listed and cannot be opened (no access, not attached);
    // empty when it can.
    std::string problem;
};

// Where the driver library's devices come from. The library keeps the open
// table; a backend is told which of its slots a device was opened into.
class DioBackend {
public:
    virtual ~DioBackend() = default;
    // The top-level devices, in the driver's order.
    virtual const std::vector<DioDevice>& devices() const = 0;
    // A device (or module) of this backend is opened into `slot`. A status
    // of the library (0 for success); failureText() says more.
    virtual std::int32_t open(const DioDevice& device, int slot) = 0;
    // The device in `slot` is closed: what open and setDirection changed is
    // put back where it can be.
    virtual void close(int slot) = 0;
    // Sets the channels of an 8-bit port to input (0) or output (1).
    virtual std::int32_t setDirection(int slot, std::uint16_t port, std::uint16_t direction) = 0;
    // Reads one 8-bit port of the device in `slot`. Must be cheap: it is
    // called back to back, and allocates nothing.
    virtual std::int32_t readPort(int slot, std::uint16_t port, std::uint8_t& value) = 0;
    // What the latest failed call of this backend found, in words.
    virtual std::string failureText() const { return {}; }
};

// A few simulated boards and a unit with modules, whose ports return
// changing values: always there, so that the program has something to
// measure on a machine with no board.
class SimulatedDioBackend final : public DioBackend {
public:
    SimulatedDioBackend();
    const std::vector<DioDevice>& devices() const override { return m_devices; }
    std::int32_t open(const DioDevice&, int) override { return 0; }
    void close(int) override {}
    std::int32_t setDirection(int, std::uint16_t, std::uint16_t) override { return 0; }
    std::int32_t readPort(int slot, std::uint16_t port, std::uint8_t& value) override {
        value = static_cast<std::uint8_t>(++m_counter[slot & 15] + port);
        return 0;
    }

private:
    std::vector<DioDevice> m_devices;
    std::uint8_t m_counter[16] = {};
};
