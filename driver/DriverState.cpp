// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriverState.h"

#include <array>
#include <cstring>

std::int32_t CloseDevice(DriverState& driver, DioApi& dio) {
    driver.ErrCode = dio.DIO_DeviceClose(&driver.DriverHandle);
    driver.DriverHandle = 0;
    return driver.ErrCode;
}

// Call this before CloseDevice, which overwrites the ErrCode that selects the text.
void FetchDriverError(DriverState& driver, DioApi& dio) {
    std::array<char, DioApi::ErrorMessageSize> buffer{};
    // The buffer starts with the present text, cut to leave room for a NUL, so that text remains
    // if the library writes nothing.
    const QByteArray current = driver.ErrMsg.toLocal8Bit().left(DioApi::ErrorMessageSize - 1);
    std::memcpy(buffer.data(), current.constData(), static_cast<std::size_t>(current.size()));
    dio.DIO_GetErrorMessage(driver.ErrCode, buffer.data());
    buffer.back() = '\0';
    driver.ErrMsg = QString::fromLocal8Bit(buffer.data(), qsizetype(std::strlen(buffer.data())));
}
