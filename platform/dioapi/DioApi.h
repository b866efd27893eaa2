// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DioBackend.h"

#include <cstddef>
#include <cstdint>

// The driver library's records, byte for byte as the library exchanges
// them (little-endian). Addresses inside records are 32-bit references
// handed out by DIO_GetAddress.

struct DeviceEntry {
    std::int32_t DeviceNum;
    char DeviceName[50]; // 8-bit text, up to the first NUL or all 50 bytes
    std::int16_t SubDeviceCount;
};
static_assert(sizeof(DeviceEntry) == 56);
static_assert(offsetof(DeviceEntry, DeviceName) == 4);
static_assert(offsetof(DeviceEntry, SubDeviceCount) == 54);

struct FeaturesRequest {
    std::uint32_t BufferAddress; // reference to a DeviceFeatures
    std::uint16_t BufferSize;    // always 0: the whole record
    std::uint16_t Padding;
};
static_assert(sizeof(FeaturesRequest) == 8);
static_assert(offsetof(FeaturesRequest, BufferSize) == 4);

struct DeviceFeatures {
    std::int32_t DeviceNum;
    char Description[32];
    std::int16_t DiChannelCount; // input channels, 8 to a port
    std::int16_t DioPortCount;   // ports whose direction can be set
    std::int16_t DoChannelCount;
    std::uint8_t Reserved[22];
};
static_assert(sizeof(DeviceFeatures) == 64);
static_assert(offsetof(DeviceFeatures, DiChannelCount) == 36);
static_assert(offsetof(DeviceFeatures, DioPortCount) == 38);

struct PortModeRequest {
    std::uint16_t Port;
    std::uint16_t Direction; // 0: input
};
static_assert(sizeof(PortModeRequest) == 4);
static_assert(offsetof(PortModeRequest, Direction) == 2);

struct PortReadRequest {
    std::uint16_t Port;
    std::uint16_t Padding;
    std::uint32_t ValueAddress; // reference to the byte that receives the value
};
static_assert(sizeof(PortReadRequest) == 8);
static_assert(offsetof(PortReadRequest, ValueAddress) == 4);

// The driver library. Every call but DIO_GetAddress returns a status, 0
// for success, else an error code that DIO_GetErrorMessage puts in words.
class DioApi {
public:
    // Statuses.
    static constexpr std::int32_t Success = 0;
    static constexpr std::int32_t InvalidHandle = 1;
    static constexpr std::int32_t DeviceNotOpen = 2;
    static constexpr std::int32_t NoSuchDevice = 3;
    static constexpr std::int32_t InvalidReference = 4;
    static constexpr std::int32_t BufferTooSmall = 5;
    static constexpr std::int32_t InvalidPort = 6;
    static constexpr std::int32_t InvalidArgument = 7;
    static constexpr std::int32_t TooManyOpenDevices = 8;
    static constexpr std::int32_t DeviceUnavailable = 9; // listed, but cannot be opened
    static constexpr std::int32_t DeviceFailed = 10;     // the device or its driver failed

    static constexpr int ErrorMessageSize = 80;

    virtual ~DioApi() = default;

    // Fills up to maxEntries DeviceEntry records into the table behind
    // tableRef; *count receives the number written.
    virtual std::int32_t DIO_DeviceGetList(std::uint32_t tableRef, std::int32_t maxEntries,
                                           std::int32_t* count) = 0;
    virtual std::int32_t DIO_DeviceGetCount(std::int16_t* count) = 0;
    // One DeviceEntry per sub-device (module) of a device.
    virtual std::int32_t DIO_DeviceGetSubList(std::int32_t deviceNum, std::uint32_t tableRef,
                                              std::int16_t maxEntries, std::int32_t* count) = 0;
    virtual std::int32_t DIO_DeviceOpen(std::int32_t deviceNum, std::uint32_t* handle) = 0;
    virtual std::int32_t DIO_DeviceClose(std::uint32_t* handle) = 0;
    // Fills the DeviceFeatures that request->BufferAddress refers to.
    virtual std::int32_t DIO_DeviceGetFeatures(std::uint32_t handle,
                                               const FeaturesRequest* request) = 0;
    virtual std::int32_t DIO_SetPortMode(std::uint32_t handle, const PortModeRequest* request) = 0;
    // Writes the port's value into the byte that request->ValueAddress refers to.
    virtual std::int32_t DIO_ReadPortByte(std::uint32_t handle, const PortReadRequest* request) = 0;
    // Writes the text for `code`, NUL-terminated, into 80 bytes at `buffer`.
    virtual std::int32_t DIO_GetErrorMessage(std::int32_t code, char* buffer) = 0;
    // A 32-bit reference to `size` bytes at `variable`, which the library
    // resolves back when a call or a record hands it in. 0 when no
    // reference can be made.
    virtual std::uint32_t DIO_GetAddress(void* variable, std::size_t size) = 0;

    // Ends a reference from DIO_GetAddress: a record that still holds it is
    // refused with InvalidReference from then on, nothing is written through
    // it. A variable's reference must be released before the variable goes
    // out of scope.
    virtual void DIO_ReleaseAddress(std::uint32_t reference) = 0;

    // Where a listed device comes from, its kernel driver and node, and why
    // it cannot be opened, if it cannot; null for a number the library does
    // not know. Not one of the library's records: for the lists that must
    // say which devices are real.
    virtual const DioDevice* deviceInfo(std::int32_t /*deviceNum*/) const { return nullptr; }

    template <typename T> std::uint32_t DIO_GetAddress(T& variable) {
        return DIO_GetAddress(static_cast<void*>(&variable), sizeof variable);
    }
};
