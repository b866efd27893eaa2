// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DioApi.h"
#include "DioBackend.h"
#include "ReferenceTable.h"

#include <array>
#include <memory>

// The driver library over its backends: device lists, open handles, port
// calls, error texts, and the references that stand for addresses. The
// devices of all backends are listed in the backends' order.
class DioLibrary final : public DioApi {
public:
    using Backends = std::vector<std::unique_ptr<DioBackend>>;

    // The simulated boards alone.
    DioLibrary();
    explicit DioLibrary(Backends backends);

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
    const DioDevice* deviceInfo(std::int32_t deviceNum) const override;

    static const char* errorText(std::int32_t code);

private:
    static constexpr int MaxOpen = 16;
    struct Open {
        const DioDevice* device = nullptr;
        DioBackend* backend = nullptr;
        std::uint32_t generation = 0;
        int ports = 0;
    };
    struct Found {
        const DioDevice* device = nullptr;
        DioBackend* backend = nullptr;
    };

    Found find(std::int32_t deviceNum) const;
    // A backend's failure: its words go with the status's text.
    std::int32_t failedIn(DioBackend& backend, std::int32_t status);
    // The open slot behind a handle, or null with the status in `status`.
    Open* lookup(std::uint32_t handle, std::int32_t& status);
    std::int32_t fillTable(const std::vector<DioDevice>& devices, std::uint32_t tableRef,
                           int maxEntries, std::int32_t* count);

    Backends m_backends;
    std::vector<DioDevice> m_devices; // every backend's, in order
    ReferenceTable m_references;
    std::array<Open, MaxOpen> m_open{};
    std::uint32_t m_nextGeneration = 1;
    std::string m_failureDetail; // what the latest backend failure said
};

// The backends the program lists its devices from: the simulated boards,
// then the real ones comedi drives.
DioLibrary::Backends ProgramDioBackends();
