// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/dioapi/DioApi.h"
#include "settings/Constants.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

class RunView;
struct DriverState;

// What a choice of device or module leaves for the module and channel
// lists to show.
struct DeviceChoice {
    enum class Kind {
        NoUse,   // a device left unused: "No Use" in a disabled channel list
        Modules, // a device with modules: the modules to choose from
        Ports,   // an opened device or module: its ports, the first one selected
        Failed,  // the driver failed; its text was shown
    };
    Kind kind = Kind::Failed;
    QStringList entries; // the modules or the ports
};

// The driver section's choice of device, module and port: lists the
// driver's devices, a device's modules when it is chosen, opens the chosen
// device or module (closing the one open before) and lists its 8-bit
// ports, and closes the device at the end. Failures are shown through the
// view: the device list's in the messages, a choice's in a box titled
// "Error!!".
class DeviceBrowser {
public:
    DeviceBrowser(DioApi& dio, DriverState& driver, RunView& view);

    // The item texts of the driver's devices, in its order; nothing when the
    // driver failed.
    std::optional<QStringList> listDevices();
    DeviceChoice chooseDevice(int index);
    DeviceChoice chooseModule(int index);
    // Closes the device in the driver state, whatever it holds.
    void closeDevice();

    // What the library tells of a listed device or module beyond its entry:
    // where it comes from and why it cannot be used, if it cannot. Null
    // where the library says nothing.
    const DioDevice* deviceInfo(int index) const;
    const DioDevice* moduleInfo(int index) const;
    // Where a device comes from, in a few words: "simulated board",
    // "comedi, driver comedi_parport, /dev/comedi2".
    static QString originText(const DioDevice& device);

    // The text of a list entry: its name up to the first NUL, or all 50
    // bytes, one character per byte.
    static QString itemText(const DeviceEntry& entry);
    // DiChannelCount / 8, rounded to the nearest, halves to the even neighbour.
    static int portCount(std::int16_t diChannelCount);

private:
    DeviceChoice openAndListPorts(std::int32_t deviceNum);
    DeviceChoice failedWithBox();

    DioApi& m_dio;
    DriverState& m_driver;
    RunView& m_view;
    std::array<DeviceEntry, DeviceTableSize> m_deviceList{};
    std::array<DeviceEntry, DeviceTableSize> m_subDeviceList{};
};
