#pragma once

#include "platform/dioapi/DioApi.h"

#include <QString>
#include <array>
#include <cstdint>

class frmPerf;
struct DriverState;

// The driver section's choice of device, module and port: lists the
// driver's devices when the window loads, a device's modules when it is
// chosen, opens the chosen device or module and lists its 8-bit ports,
// and closes the device when the window closes.
class DeviceBrowser {
public:
    DeviceBrowser(frmPerf& form, DioApi& dio, DriverState& driver);

    void Form_Load();
    void lstDevice_Click(int index);
    void lstModule_Click(int index);
    void OpenAndListPorts(std::int32_t deviceNum);
    void Form_Unload();

    // The text of a list entry: its name up to the first NUL, or all 50 bytes.
    static QString ItemText(const DeviceEntry& entry);
    // DiChannelCount / 8, rounded to the nearest, halves to the even neighbour.
    static int PortCount(std::int16_t diChannelCount);

private:
    void showErrorBox();

    frmPerf& m_form;
    DioApi& m_dio;
    DriverState& m_driver;
    std::array<DeviceEntry, 256> m_deviceList{};
    std::array<DeviceEntry, 256> m_subDeviceList{};
};
