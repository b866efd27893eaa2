// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/dioapi/DioApi.h"

#include <QString>
#include <cstdint>

// What the window keeps of the driver: the open device's handle, its
// features, the port requests, and the latest status with its text. The
// fields carry the names the driver library's records are known by.
struct DriverState {
    std::uint32_t DriverHandle = 0;
    ::FeaturesRequest FeaturesRequest{};
    ::DeviceFeatures DeviceFeatures{};
    ::PortModeRequest PortModeRequest{};
    ::PortReadRequest PortReadRequest{};
    std::int32_t ErrCode = 0;
    QString ErrMsg;
};

// Closes the device in DriverHandle, whatever it holds, and sets the
// handle to 0, so that no handle outlives its device. ErrCode receives the
// status, which is returned.
std::int32_t CloseDevice(DriverState& driver, DioApi& dio);

// Fetches the driver's text for ErrCode into ErrMsg: what precedes the
// first NUL of the 80 bytes the library fills.
void FetchDriverError(DriverState& driver, DioApi& dio);
