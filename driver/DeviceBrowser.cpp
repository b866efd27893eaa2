#include "DeviceBrowser.h"

#include "DriverState.h"
#include "window/TestStr.h"
#include "window/frmPerf.h"

#include <QComboBox>
#include <cmath>
#include <cstring>

DeviceBrowser::DeviceBrowser(frmPerf& form, DioApi& dio, DriverState& driver)
    : m_form(form), m_dio(dio), m_driver(driver) {}

QString DeviceBrowser::ItemText(const DeviceEntry& entry) {
    const void* nul = std::memchr(entry.DeviceName, '\0', sizeof entry.DeviceName);
    const auto length = nul ? static_cast<const char*>(nul) - entry.DeviceName
                            : static_cast<qsizetype>(sizeof entry.DeviceName);
    // One character per byte, whatever the bytes: a 50-byte name always
    // shows 50 characters.
    return QString::fromLatin1(entry.DeviceName, length);
}

int DeviceBrowser::PortCount(std::int16_t diChannelCount) {
    return static_cast<int>(std::nearbyint(diChannelCount / 8.0));
}

void DeviceBrowser::showErrorBox() {
    ShowDriverError(m_driver, m_dio);
    m_form.messageBox(m_driver.ErrMsg, QStringLiteral("Error!!"));
}

void DeviceBrowser::Form_Load() {
    std::int32_t listed = 0;
    m_driver.ErrCode = m_dio.DIO_DeviceGetList(m_dio.DIO_GetAddress(m_deviceList), 255, &listed);
    if (m_driver.ErrCode != 0) {
        ShowDriverError(m_driver, m_dio);
        m_form.setMessage(m_driver.ErrMsg);
        return;
    }
    std::int16_t count = 0;
    m_driver.ErrCode = m_dio.DIO_DeviceGetCount(&count);
    if (m_driver.ErrCode != 0) {
        ShowDriverError(m_driver, m_dio);
        m_form.setMessage(m_driver.ErrMsg);
        return;
    }
    for (int i = 0; i < count && i < 255; ++i)
        m_form.lstDevice->addItem(ItemText(m_deviceList[i]));
    m_form.lstDevice->setCurrentIndex(-1);
    m_form.lstModule->setEnabled(false);
    m_form.lstChannel->setEnabled(false);
}

void DeviceBrowser::lstDevice_Click(int index) {
    if (index < 0 || index >= 255)
        return;
    m_form.lstModule->clear();
    m_form.lstChannel->clear();
    if (TestStr(m_form.lstDevice->itemText(index), QStringLiteral("DEMO"))) {
        m_form.lstModule->setEnabled(false);
        m_form.lstChannel->setEnabled(false);
        m_form.lstChannel->addItem(QStringLiteral("No Use"));
        m_form.lstChannel->setCurrentIndex(-1);
        return;
    }
    const DeviceEntry& entry = m_deviceList[static_cast<std::size_t>(index)];
    const std::int16_t count = std::min<std::int16_t>(entry.SubDeviceCount, 255);
    if (count != 0) {
        std::int32_t listed = 0;
        m_driver.ErrCode = m_dio.DIO_DeviceGetSubList(
            entry.DeviceNum, m_dio.DIO_GetAddress(m_subDeviceList), count, &listed);
        if (m_driver.ErrCode != 0) {
            showErrorBox();
            return;
        }
        for (int i = 0; i < count; ++i)
            m_form.lstModule->addItem(ItemText(m_subDeviceList[static_cast<std::size_t>(i)]));
        m_form.lstModule->setCurrentIndex(-1);
        m_form.lstModule->setEnabled(true);
        return;
    }
    OpenAndListPorts(entry.DeviceNum);
}

void DeviceBrowser::lstModule_Click(int index) {
    if (index < 0 || index >= 255)
        return;
    m_form.lstChannel->clear();
    OpenAndListPorts(m_subDeviceList[static_cast<std::size_t>(index)].DeviceNum);
}

void DeviceBrowser::OpenAndListPorts(std::int32_t deviceNum) {
    // One device at a time: the library has room for only so many open
    // devices, and a device left open would never be closed.
    if (m_driver.DriverHandle != 0)
        CloseDevice(m_driver, m_dio);
    m_driver.ErrCode = m_dio.DIO_DeviceOpen(deviceNum, &m_driver.DriverHandle);
    if (m_driver.ErrCode != 0) {
        showErrorBox();
        return;
    }
    m_driver.featuresRequest.BufferAddress = m_dio.DIO_GetAddress(m_driver.deviceFeatures);
    m_driver.featuresRequest.BufferSize = 0;
    m_driver.ErrCode =
        m_dio.DIO_DeviceGetFeatures(m_driver.DriverHandle, &m_driver.featuresRequest);
    if (m_driver.ErrCode != 0) {
        showErrorBox();
        return;
    }
    m_form.lstChannel->clear();
    const int ports = PortCount(m_driver.deviceFeatures.DiChannelCount);
    if (ports > 0) {
        for (int i = 0; i < ports; ++i)
            m_form.lstChannel->addItem(QStringLiteral("Port# %1").arg(i));
    } else {
        m_form.lstChannel->addItem(QStringLiteral("Port#0"));
    }
    m_form.lstChannel->setCurrentIndex(0);
    m_form.lstChannel->setEnabled(true);
}

void DeviceBrowser::Form_Unload() {
    if (CloseDevice(m_driver, m_dio) != 0) {
        ShowDriverError(m_driver, m_dio);
        m_form.setMessage(m_driver.ErrMsg);
    }
}
