// SPDX-License-Identifier: GPL-3.0-or-later
#include "DioLibrary.h"

#include "ComediBackend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Handles carry the open slot and that opening's generation, so 0, made-up
// values and handles of closed devices are told apart from live ones.
constexpr std::uint32_t HandleSlots = 16;

// Slot 3 in generation 5 gives 5 * 16 + 3 + 0x10000 = 65619. lookup() undoes this: 65619 % 16 is 3
// and (65619 - 0x10000) / 16 is 5. The offset must stay a multiple of HandleSlots, or the
// remainder would no longer be the slot.
std::uint32_t makeHandle(int slot, std::uint32_t generation) {
    return generation * HandleSlots + static_cast<std::uint32_t>(slot) + 0x1000u * HandleSlots;
}

// Rounds up to whole bytes: 12 input channels give (12 + 7) / 8 = 2 ports, and 0 channels give 1
// through the max.
int portCount(const DioDevice& device) {
    // Every device has at least port 0.
    return std::max(1, (device.diChannels + 7) / 8);
}

} // namespace

DioLibrary::DioLibrary() {
    m_backends.push_back(std::make_unique<SimulatedDioBackend>());
    m_devices = m_backends.front()->devices();
}

// begin() and end() come from two calls of devices(), so a backend has to return a reference to
// one lasting list. find() relies on the same, as it hands out pointers into that list.
DioLibrary::DioLibrary(Backends backends) : m_backends(std::move(backends)) {
    for (const auto& backend : m_backends)
        m_devices.insert(m_devices.end(), backend->devices().begin(), backend->devices().end());
}

// The order here is also the search order of find(): if two backends used the same device number,
// the simulated board would be found.
DioLibrary::Backends ProgramDioBackends() {
    DioLibrary::Backends backends;
    backends.push_back(std::make_unique<SimulatedDioBackend>());
    backends.push_back(std::make_unique<ComediBackend>());
    return backends;
}

// Copies the text at once, because DIO_GetErrorMessage is called later and knows only the code.
// Returning the status lets callers record and return in one statement.
std::int32_t DioLibrary::failedIn(DioBackend& backend, std::int32_t status) {
    m_failureDetail = backend.failureText();
    return status;
}

const DioDevice* DioLibrary::deviceInfo(std::int32_t deviceNum) const {
    return find(deviceNum).device;
}

// Returns null for a code it does not know, which DIO_GetErrorMessage turns into a text with the
// number in it.
const char* DioLibrary::errorText(std::int32_t code) {
    switch (code) {
    case Success:
        return "The operation completed successfully";
    case InvalidHandle:
        return "Invalid handle";
    case DeviceNotOpen:
        return "Device not open";
    case NoSuchDevice:
        return "No such device";
    case InvalidReference:
        return "Invalid address reference";
    case BufferTooSmall:
        return "Buffer too small";
    case InvalidPort:
        return "Invalid port number";
    case InvalidArgument:
        return "Invalid argument";
    case TooManyOpenDevices:
        return "Too many open devices";
    case DeviceUnavailable:
        return "The device cannot be used";
    case DeviceFailed:
        return "The device failed";
    default:
        return nullptr;
    }
}

// The caller's buffer must hold ErrorMessageSize bytes; snprintf cuts longer texts to fit and ends
// them with a NUL. The stored detail is that of the latest failure on any device, and a later
// success does not clear it.
std::int32_t DioLibrary::DIO_GetErrorMessage(std::int32_t code, char* buffer) {
    if (!buffer)
        return InvalidArgument;
    const char* text = errorText(code);
    // A backend's failure says what it found.
    if (text && (code == DeviceUnavailable || code == DeviceFailed) && !m_failureDetail.empty())
        std::snprintf(buffer, ErrorMessageSize, "%s", m_failureDetail.c_str());
    else if (text)
        std::snprintf(buffer, ErrorMessageSize, "%s", text);
    else
        std::snprintf(buffer, ErrorMessageSize, "Unknown error %d", code);
    return Success;
}

// A null variable or a size of 0 gives reference 0, which never resolves. The size given here is
// the limit that later calls check their writes against.
std::uint32_t DioLibrary::DIO_GetAddress(void* variable, std::size_t size) {
    return m_references.referenceTo(variable, size);
}

void DioLibrary::DIO_ReleaseAddress(std::uint32_t reference) {
    m_references.release(reference);
}

// Searches the backends' own lists rather than m_devices, so the result comes with the backend
// that drives the device. A module is returned with its parent's backend. Both pointers are null
// when nothing matches.
DioLibrary::Found DioLibrary::find(std::int32_t deviceNum) const {
    for (const auto& backend : m_backends)
        for (const DioDevice& d : backend->devices()) {
            if (d.deviceNum == deviceNum)
                return {&d, backend.get()};
            for (const DioDevice& m : d.modules)
                if (m.deviceNum == deviceNum)
                    return {&m, backend.get()};
        }
    return {};
}

std::int32_t DioLibrary::fillTable(const std::vector<DioDevice>& devices, std::uint32_t tableRef,
                                   int maxEntries, std::int32_t* count) {
    if (maxEntries < 0)
        return InvalidArgument;
    const int n = std::min<int>(maxEntries, static_cast<int>(devices.size()));
    // The reference must cover all maxEntries entries, not just the ones that get filled: room for
    // 10 is required even when 3 devices are listed.
    auto* table = static_cast<DeviceEntry*>(
        m_references.resolve(tableRef, static_cast<std::size_t>(maxEntries) * sizeof(DeviceEntry)));
    // Asking again for a single byte tells the two failures apart: a live reference that is too
    // small still resolves, a dead one does not. With maxEntries 0 no table is needed and the
    // count becomes 0.
    if (!table && maxEntries > 0)
        return m_references.resolve(tableRef, 1) ? BufferTooSmall : InvalidReference;
    for (int i = 0; i < n; ++i) {
        DeviceEntry& e = table[i];
        std::memset(&e, 0, sizeof e);
        e.DeviceNum = devices[i].deviceNum;
        std::memcpy(e.DeviceName, devices[i].name.data(),
                    std::min(devices[i].name.size(), sizeof e.DeviceName));
        e.SubDeviceCount = static_cast<std::int16_t>(devices[i].modules.size());
    }
    if (count)
        *count = n;
    return Success;
}

std::int32_t DioLibrary::DIO_DeviceGetList(std::uint32_t tableRef, std::int32_t maxEntries,
                                           std::int32_t* count) {
    return fillTable(m_devices, tableRef, maxEntries, count);
}

// Counts top-level devices only, the same ones DIO_DeviceGetList lists; modules are reached
// through DIO_DeviceGetSubList.
std::int32_t DioLibrary::DIO_DeviceGetCount(std::int16_t* count) {
    if (!count)
        return InvalidArgument;
    *count = static_cast<std::int16_t>(m_devices.size());
    return Success;
}

std::int32_t DioLibrary::DIO_DeviceGetSubList(std::int32_t deviceNum, std::uint32_t tableRef,
                                              std::int16_t maxEntries, std::int32_t* count) {
    const DioDevice* device = find(deviceNum).device;
    if (!device)
        return NoSuchDevice;
    return fillTable(device->modules, tableRef, maxEntries, count);
}

std::int32_t DioLibrary::DIO_DeviceOpen(std::int32_t deviceNum, std::uint32_t* handle) {
    if (!handle)
        return InvalidArgument;
    const Found found = find(deviceNum);
    if (!found.device)
        return NoSuchDevice;
    // A device listed with a problem is refused without asking its backend, and the problem
    // becomes the detail of the error message.
    if (!found.device->problem.empty()) {
        m_failureDetail = found.device->problem;
        return DeviceUnavailable;
    }
    // Takes the lowest free slot. A device that is already open is not looked for, so a second
    // opening gets a slot and handle of its own if the backend allows it.
    for (int slot = 0; slot < MaxOpen; ++slot) {
        Open& o = m_open[slot];
        if (o.device)
            continue;
        // The backend knows this opening by its slot number, which later calls work out again from
        // the position in m_open. The slot is filled in only after success, so a failed open
        // leaves it free and uses up no generation.
        if (const std::int32_t status = found.backend->open(*found.device, slot))
            return failedIn(*found.backend, status);
        o.device = found.device;
        o.backend = found.backend;
        o.generation = m_nextGeneration++;
        o.ports = portCount(*found.device);
        *handle = makeHandle(slot, o.generation);
        return Success;
    }
    return TooManyOpenDevices;
}

// Tells two failures apart: InvalidHandle for values whose generation was never given out,
// DeviceNotOpen for a generation that was given out but does not hold this slot now.
DioLibrary::Open* DioLibrary::lookup(std::uint32_t handle, std::int32_t& status) {
    const std::uint32_t base = 0x1000u * HandleSlots;
    // The first handle ever made is base + 16 (generation 1, slot 0), so anything below that
    // cannot be one.
    if (handle < base + HandleSlots) {
        status = InvalidHandle;
        return nullptr;
    }
    const std::uint32_t slot = handle % HandleSlots;
    const std::uint32_t generation = (handle - base) / HandleSlots;
    if (generation == 0 || generation >= m_nextGeneration) {
        status = InvalidHandle;
        return nullptr;
    }
    // The remainder is at most 15 and indexes m_open unchecked, so HandleSlots must not exceed
    // MaxOpen.
    Open& o = m_open[slot];
    if (!o.device || o.generation != generation) {
        status = DeviceNotOpen;
        return nullptr;
    }
    status = Success;
    return &o;
}

std::int32_t DioLibrary::DIO_DeviceClose(std::uint32_t* handle) {
    if (!handle)
        return InvalidArgument;
    std::int32_t status = Success;
    Open* o = lookup(*handle, status);
    if (!o)
        return status;
    // The backend is told first, since resetting the slot drops the pointer to it. The caller's
    // handle keeps its value, and using it again gives DeviceNotOpen.
    o->backend->close(static_cast<int>(o - m_open.data()));
    *o = Open{};
    return Success;
}

std::int32_t DioLibrary::DIO_DeviceGetFeatures(std::uint32_t handle,
                                               const FeaturesRequest* request) {
    std::int32_t status = Success;
    Open* o = lookup(handle, status);
    if (!o)
        return status;
    if (!request)
        return InvalidArgument;
    // A BufferSize of 0 stands for the size of DeviceFeatures. A larger one is accepted, but the
    // reference must then cover all of it, though only the structure itself is written.
    const std::size_t wanted = request->BufferSize ? request->BufferSize : sizeof(DeviceFeatures);
    if (wanted < sizeof(DeviceFeatures))
        return BufferTooSmall;
    auto* features =
        static_cast<DeviceFeatures*>(m_references.resolve(request->BufferAddress, wanted));
    if (!features)
        return m_references.resolve(request->BufferAddress, 1) ? BufferTooSmall : InvalidReference;
    std::memset(features, 0, sizeof *features);
    features->DeviceNum = o->device->deviceNum;
    // One byte less than the field is copied at most, so the zero from the memset always ends the
    // text.
    std::memcpy(features->Description, o->device->name.data(),
                std::min(o->device->name.size(), sizeof features->Description - 1));
    features->DiChannelCount = o->device->diChannels;
    features->DioPortCount = o->device->dioPorts;
    features->DoChannelCount = o->device->doChannels;
    return Success;
}

std::int32_t DioLibrary::DIO_SetPortMode(std::uint32_t handle, const PortModeRequest* request) {
    std::int32_t status = Success;
    Open* o = lookup(handle, status);
    if (!o)
        return status;
    if (!request || request->Direction > 1)
        return InvalidArgument;
    // Directions are set per DIO port and checked against dioPorts, while DIO_ReadPortByte checks
    // against the count derived from the input channels.
    if (request->Port >= o->device->dioPorts)
        return InvalidPort;
    if (const std::int32_t failure = o->backend->setDirection(static_cast<int>(o - m_open.data()),
                                                              request->Port, request->Direction))
        return failedIn(*o->backend, failure);
    return Success;
}

std::int32_t DioLibrary::DIO_ReadPortByte(std::uint32_t handle, const PortReadRequest* request) {
    std::int32_t status = Success;
    Open* o = lookup(handle, status);
    if (!o)
        return status;
    if (!request)
        return InvalidArgument;
    // With 12 input channels ports 0 and 1 can be read, and port 2 is refused.
    if (request->Port >= o->ports)
        return InvalidPort;
    auto* value = static_cast<std::uint8_t*>(m_references.resolve(request->ValueAddress, 1));
    if (!value)
        return InvalidReference;
    // The backend writes straight into the caller's variable, which is why the reference is
    // resolved before the device is read.
    if (const std::int32_t failure =
            o->backend->readPort(static_cast<int>(o - m_open.data()), request->Port, *value))
        return failedIn(*o->backend, failure);
    return Success;
}
