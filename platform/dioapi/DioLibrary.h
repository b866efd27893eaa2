// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DioApi.h"
#include "DioBackend.h"
#include "ReferenceTable.h"

#include <array>
#include <memory>

// The driver library over a backend: device lists, open handles, port
// calls, error texts, and the references that stand for addresses.
class DioLibrary final : public DioApi {
public:
    explicit DioLibrary(
        std::unique_ptr<DioBackend> backend = std::make_unique<SimulatedDioBackend>());

    std::int32_t DIO_DeviceGetList(std::uint32_t tableRef, std::int32_t maxEntries,
                                   std::int32_t* count) override;
    std::int32_t DIO_DeviceGetCount(std::int16_t* count) override;
    std::int32_t DIO_DeviceGetSubList(std::int32_t deviceNum, std::uint32_t tableRef,
                                      std::int16_t maxEntries, std::int32_t* count) override;
    std::int32_t DIO_DeviceOpen(std::int32_t deviceNum, std::uint32_t* handle) override;
    std::int32_t DIO_DeviceClose(std::uint32_t* handle) override;
    std::int32_t DIO_DeviceGetFeatures(std::uint32_t handle,
                                       const FeaturesRequest* request) override;
    std::int32_t DIO_SetPortMode(std::uint32_t handle, const PortModeRequest* request) override;
    std::int32_t DIO_ReadPortByte(std::uint32_t handle, const PortReadRequest* request) override;
    std::int32_t DIO_GetErrorMessage(std::int32_t code, char* buffer) override;
    std::uint32_t DIO_GetAddress(void* variable, std::size_t size) override;
    void DIO_ReleaseAddress(std::uint32_t reference) override;
    using DioApi::DIO_GetAddress;

    static const char* errorText(std::int32_t code);

private:
    static constexpr int MaxOpen = 16;
    struct Open {
        const DioDevice* device = nullptr;
        std::uint32_t generation = 0;
        int ports = 0;
    };

    const DioDevice* find(std::int32_t deviceNum) const;
    // The open slot behind a handle, or null with the status in `status`.
    Open* lookup(std::uint32_t handle, std::int32_t& status);
    std::int32_t fillTable(const std::vector<DioDevice>& devices, std::uint32_t tableRef,
                           int maxEntries, std::int32_t* count);

    std::unique_ptr<DioBackend> m_backend;
    ReferenceTable m_references;
    std::array<Open, MaxOpen> m_open{};
    std::uint32_t m_nextGeneration = 1;
};
