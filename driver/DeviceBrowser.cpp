// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceBrowser.h"

#include "DeviceUse.h"
#include "DriverState.h"
#include "measure/RunView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

DeviceBrowser::DeviceBrowser(DioApi& dio, DriverState& driver, RunView& view)
    : m_dio(dio), m_driver(driver), m_view(view) {}

QString DeviceBrowser::itemText(const DeviceEntry& entry) {
    // The search is bounded by the field because a name that fills it has no terminator to stop
    // at.
    const void* nul = std::memchr(entry.DeviceName, '\0', sizeof entry.DeviceName);
    const auto length = nul ? static_cast<const char*>(nul) - entry.DeviceName
                            : static_cast<qsizetype>(sizeof entry.DeviceName);
    // One character per byte, whatever the bytes: a 50-byte name always
    // shows 50 characters.
    return QString::fromLatin1(entry.DeviceName, length);
}

// With the default rounding mode, 12 channels give 1.5 and so 2 ports, and 20 give 2.5 and also 2.
// Four channels give 0.5 and so 0, which openAndListPorts turns into the single entry "Port#0".
int DeviceBrowser::portCount(std::int16_t diChannelCount) {
    return static_cast<int>(std::nearbyint(diChannelCount / 8.0));
}

// ErrCode must still hold the failed call's status, since the text is fetched by it. The empty
// braces give the default kind, Failed, with no entries.
DeviceChoice DeviceBrowser::failedWithBox() {
    FetchDriverError(m_driver, m_dio);
    m_view.showBox(m_driver.ErrMsg, QStringLiteral("Error!!"));
    return {};
}

std::optional<QStringList> DeviceBrowser::listDevices() {
    std::int32_t listed = 0;
    m_driver.ErrCode =
        m_dio.DIO_DeviceGetList(m_dio.DIO_GetAddress(m_deviceList), MaxListEntries, &listed);
    // The number of names comes from this second call, not from listed. It is made only after the
    // list call succeeded, so that ErrCode keeps the first failure.
    std::int16_t count = 0;
    if (m_driver.ErrCode == 0)
        m_driver.ErrCode = m_dio.DIO_DeviceGetCount(&count);
    if (m_driver.ErrCode != 0) {
        FetchDriverError(m_driver, m_dio);
        m_view.showMessage(m_driver.ErrMsg);
        return std::nullopt;
    }
    QStringList names;
    // A count above MaxListEntries is cut to it. A count of zero gives an empty list, which unlike
    // nullopt means that the driver answered.
    for (int i = 0; i < count && i < MaxListEntries; ++i)
        names << itemText(m_deviceList[static_cast<std::size_t>(i)]);
    return names;
}

DeviceChoice DeviceBrowser::chooseDevice(int index) {
    // An index outside the table, such as -1 for no selection, gives Failed without a driver call
    // or a box.
    if (index < 0 || index >= MaxListEntries)
        return {};
    const DeviceEntry& entry = m_deviceList[static_cast<std::size_t>(index)];
    // An entry that is still zeroed has an empty name and ends here too. No driver call is made,
    // so a device open from an earlier choice stays open.
    if (DeviceLeftUnused(itemText(entry)))
        return {DeviceChoice::Kind::NoUse, {QStringLiteral("No Use")}};
    const auto count = std::min<std::int16_t>(entry.SubDeviceCount, MaxListEntries);
    if (count == 0)
        return openAndListPorts(entry.DeviceNum);
    std::int32_t listed = 0;
    m_driver.ErrCode = m_dio.DIO_DeviceGetSubList(
        entry.DeviceNum, m_dio.DIO_GetAddress(m_subDeviceList), count, &listed);
    if (m_driver.ErrCode != 0)
        return failedWithBox();
    DeviceChoice choice{DeviceChoice::Kind::Modules, {}};
    for (int i = 0; i < count; ++i)
        choice.entries << itemText(m_subDeviceList[static_cast<std::size_t>(i)]);
    return choice;
}

DeviceChoice DeviceBrowser::chooseModule(int index) {
    if (index < 0 || index >= MaxListEntries)
        return {};
    // The index refers to the module table as chooseDevice last filled it, so a choice that
    // returned Modules must come first.
    return openAndListPorts(m_subDeviceList[static_cast<std::size_t>(index)].DeviceNum);
}

DeviceChoice DeviceBrowser::openAndListPorts(std::int32_t deviceNum) {
    // One device at a time: the library has room for only so many open
    // devices, and a device left open would never be closed.
    if (m_driver.DriverHandle != 0)
        CloseDevice(m_driver, m_dio);
    // The status of this call replaces that of the close above, so a failed close does not stop
    // the new choice.
    m_driver.ErrCode = m_dio.DIO_DeviceOpen(deviceNum, &m_driver.DriverHandle);
    if (m_driver.ErrCode != 0)
        return failedWithBox();
    m_driver.FeaturesRequest.BufferAddress = m_dio.DIO_GetAddress(m_driver.DeviceFeatures);
    m_driver.FeaturesRequest.BufferSize = 0;
    m_driver.ErrCode =
        m_dio.DIO_DeviceGetFeatures(m_driver.DriverHandle, &m_driver.FeaturesRequest);
    // The device is already open here and its handle stays in the driver state, where the next
    // choice that opens a device, or closeDevice, finds it to close.
    if (m_driver.ErrCode != 0)
        return failedWithBox();
    DeviceChoice choice{DeviceChoice::Kind::Ports, {}};
    const int ports = portCount(m_driver.DeviceFeatures.DiChannelCount);
    if (ports > 0) {
        for (int i = 0; i < ports; ++i)
            choice.entries << QStringLiteral("Port# %1").arg(i);
    } else {
        choice.entries << QStringLiteral("Port#0");
    }
    return choice;
}

const DioDevice* DeviceBrowser::deviceInfo(int index) const {
    if (index < 0 || index >= MaxListEntries)
        return nullptr;
    return m_dio.deviceInfo(m_deviceList[static_cast<std::size_t>(index)].DeviceNum);
}

const DioDevice* DeviceBrowser::moduleInfo(int index) const {
    if (index < 0 || index >= MaxListEntries)
        return nullptr;
    return m_dio.deviceInfo(m_subDeviceList[static_cast<std::size_t>(index)].DeviceNum);
}

QString DeviceBrowser::originText(const DioDevice& device) {
    if (device.backend == "simulated")
        return QStringLiteral("simulated board");
    // Empty parts are left out rather than joined as blanks: backend "comedi" with no driver and
    // node "/dev/comedi2" gives "comedi, /dev/comedi2".
    QStringList parts{QString::fromStdString(device.backend)};
    if (!device.driver.empty())
        parts << QStringLiteral("driver ") + QString::fromStdString(device.driver);
    if (!device.node.empty())
        parts << QString::fromStdString(device.node);
    return parts.join(QStringLiteral(", "));
}

void DeviceBrowser::closeDevice() {
    if (CloseDevice(m_driver, m_dio) != 0) {
        FetchDriverError(m_driver, m_dio);
        m_view.showMessage(m_driver.ErrMsg);
    }
}
