// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/dioapi/DioApi.h"
#include "platform/dioapi/ReferenceTable.h"

#include <QMap>
#include <QStringList>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// A driver library whose devices, features and statuses a test scripts. It
// records each call (reads are counted apart) and writes into the
// caller's variables through the same kind of references as the real one.
class ScriptedDio final : public DioApi {
public:
    struct Device {
        std::int32_t deviceNum;
        std::string name; // up to 50 bytes are copied, without a NUL past them
        std::int16_t subDeviceCount = 0;
    };

    std::vector<Device> devices;
    // Lets GetCount disagree with the list that GetList fills in. Zero is reported as zero; only a
    // negative value falls back to the size of devices.
    std::int16_t reportedCount = -1; // -1: the number of devices
    std::vector<Device> subDevices;
    std::int16_t diChannelCount = 16;
    std::int16_t dioPortCount = 0;

    // The presence of a name decides, not its value: an entry of Success still returns early and
    // leaves the caller's output unwritten. Calls are recorded before the lookup, so failed ones
    // appear in calls too. "ReadPortByte" is consulted only for the read that failingRead picks.
    QMap<QString, std::int32_t> failing; // call name ("GetList", "Open", ...) -> status
    int failingRead = -1;                // index of the read that fails
    std::function<void()> onRead;

    QStringList calls;
    std::vector<int> readPorts;
    std::vector<std::uint32_t> readHandles;
    // Each successful open hands out the next number, and a failed one uses none up. Handles are
    // recorded in hexadecimal without a prefix, so closing the first one is logged as "Close 51".
    std::uint32_t nextHandle = 0x51;

    std::int32_t DIO_DeviceGetList(std::uint32_t tableRef, std::int32_t maxEntries,
                                   std::int32_t* count) override {
        calls << QStringLiteral("GetList %1").arg(maxEntries);
        if (failing.contains("GetList"))
            return failing["GetList"];
        return fill(devices, tableRef, maxEntries, count);
    }
    std::int32_t DIO_DeviceGetCount(std::int16_t* count) override {
        calls << QStringLiteral("GetCount");
        if (failing.contains("GetCount"))
            return failing["GetCount"];
        *count = reportedCount >= 0 ? reportedCount : static_cast<std::int16_t>(devices.size());
        return Success;
    }
    std::int32_t DIO_DeviceGetSubList(std::int32_t deviceNum, std::uint32_t tableRef,
                                      std::int16_t maxEntries, std::int32_t* count) override {
        calls << QStringLiteral("GetSubList %1 %2").arg(deviceNum).arg(maxEntries);
        if (failing.contains("GetSubList"))
            return failing["GetSubList"];
        return fill(subDevices, tableRef, maxEntries, count);
    }
    std::int32_t DIO_DeviceOpen(std::int32_t deviceNum, std::uint32_t* handle) override {
        calls << QStringLiteral("Open %1").arg(deviceNum);
        if (failing.contains("Open"))
            return failing["Open"];
        *handle = nextHandle++;
        return Success;
    }
    std::int32_t DIO_DeviceClose(std::uint32_t* handle) override {
        calls << QStringLiteral("Close %1").arg(*handle, 0, 16);
        // The caller's handle variable is left unchanged, whatever status is returned.
        return failing.value("Close", Success);
    }
    std::int32_t DIO_DeviceGetFeatures(std::uint32_t handle,
                                       const FeaturesRequest* request) override {
        calls << QStringLiteral("GetFeatures %1").arg(handle, 0, 16);
        if (failing.contains("GetFeatures"))
            return failing["GetFeatures"];
        // The request carries a reference number instead of a pointer. It must resolve to room for
        // a whole DeviceFeatures, otherwise nothing is written.
        auto* f = static_cast<DeviceFeatures*>(
            references.resolve(request->BufferAddress, sizeof(DeviceFeatures)));
        if (!f)
            return InvalidReference;
        f->DiChannelCount = diChannelCount;
        f->DioPortCount = dioPortCount;
        return Success;
    }
    std::int32_t DIO_SetPortMode(std::uint32_t handle, const PortModeRequest* request) override {
        calls << QStringLiteral("SetPortMode %1 %2 %3")
                     .arg(handle, 0, 16)
                     .arg(request->Port)
                     .arg(request->Direction);
        return failing.value("SetPortMode", Success);
    }
    std::int32_t DIO_ReadPortByte(std::uint32_t handle, const PortReadRequest* request) override {
        // Taken before the push, so the first read has index 0. Reads go into readPorts and
        // readHandles, which stay in step, and not into calls.
        const int index = int(readPorts.size());
        readPorts.push_back(request->Port);
        readHandles.push_back(handle);
        // The hook runs before the reference is resolved, so the lookup sees any change the hook
        // makes to the references.
        if (onRead)
            onRead();
        auto* value = static_cast<std::uint8_t*>(references.resolve(request->ValueAddress, 1));
        if (!value)
            return InvalidReference;
        *value = 0x5A;
        // The byte has been stored even when the read fails. The status is 99 unless failing holds
        // one for "ReadPortByte". An unresolved reference returns earlier and hides a scripted
        // failure.
        return index == failingRead ? failing.value("ReadPortByte", 99) : Success;
    }
    std::int32_t DIO_GetErrorMessage(std::int32_t code, char* buffer) override {
        calls << QStringLiteral("GetErrorMessage %1").arg(code);
        std::snprintf(buffer, ErrorMessageSize, "driver error %d", code);
        return Success;
    }
    std::uint32_t DIO_GetAddress(void* variable, std::size_t size) override {
        // Neither taking nor releasing a reference is recorded in calls.
        return references.referenceTo(variable, size);
    }
    void DIO_ReleaseAddress(std::uint32_t reference) override { references.release(reference); }
    using DioApi::DIO_GetAddress;

    // The calls other than the error texts.
    QStringList callsWithoutTexts() const {
        QStringList out;
        for (const QString& c : calls)
            if (!c.startsWith(QLatin1String("GetErrorMessage")))
                out << c;
        return out;
    }

    ReferenceTable references;

private:
    std::int32_t fill(const std::vector<Device>& from, std::uint32_t tableRef, int maxEntries,
                      std::int32_t* count) {
        // The reference must cover all maxEntries entries, even when fewer devices are scripted.
        auto* table = static_cast<DeviceEntry*>(
            references.resolve(tableRef, std::size_t(maxEntries) * sizeof(DeviceEntry)));
        if (!table)
            return InvalidReference;
        // With three devices and room for two, two entries are written and the count is 2, so the
        // caller isn't told of the third.
        const int n = std::min<int>(maxEntries, int(from.size()));
        for (int i = 0; i < n; ++i) {
            // Clearing the entry first is what ends a short name with a NUL and leaves no bytes of
            // an earlier list behind.
            std::memset(&table[i], 0, sizeof table[i]);
            table[i].DeviceNum = from[i].deviceNum;
            std::memcpy(table[i].DeviceName, from[i].name.data(),
                        std::min<std::size_t>(from[i].name.size(), 50));
            table[i].SubDeviceCount = from[i].subDeviceCount;
        }
        *count = n;
        return Success;
    }
};
