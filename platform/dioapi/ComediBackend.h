// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DioBackend.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

struct comedi_t_struct;

// Real boards, through Linux's comedi drivers and comedilib: each of
// /dev/comedi0 to /dev/comedi15 that exists is a device, named after its
// board. A board's digital subdevices (DIO, DI, DO) are its ports, 8
// channels to a port; a board with more than one has each as a module.
// A node that may not be opened, or that no board is attached to, is
// listed with what to do, and not offered for a test. Before a read run the
// port's channels of a DIO subdevice are set to input; closing puts them
// back as they were, where comedi tells how they were.
class ComediBackend final : public DioBackend {
public:
    // Device numbers of comedi boards start here, clear of the simulated ones.
    static constexpr std::int32_t FirstNumber = 0x1000;

    // The nodes below `devRoot`: /dev/comedi0 and on.
    explicit ComediBackend(std::string devRoot = "/dev");
    ~ComediBackend() override;
    ComediBackend(const ComediBackend&) = delete;
    ComediBackend& operator=(const ComediBackend&) = delete;

    const std::vector<DioDevice>& devices() const override { return m_devices; }
    std::int32_t open(const DioDevice& device, int slot) override;
    void close(int slot) override;
    std::int32_t setDirection(int slot, std::uint16_t port, std::uint16_t direction) override;
    std::int32_t readPort(int slot, std::uint16_t port, std::uint8_t& value) override;
    std::string failureText() const override { return m_failure; }

private:
    struct Open {
        comedi_t_struct* board = nullptr;
        unsigned subdevice = 0;
        unsigned channels = 0;
        bool settable = false;                            // a DIO subdevice
        std::vector<std::pair<unsigned, unsigned>> saved; // channel, direction before
    };

    void scan(const std::string& devRoot);
    std::int32_t failed(std::int32_t status, const std::string& where);

    std::vector<DioDevice> m_devices;
    std::array<Open, 16> m_open{};
    std::string m_failure;
};
