// SPDX-License-Identifier: GPL-3.0-or-later
#include "ComediBackend.h"

#include "DioApi.h"

#include <algorithm>
#include <cerrno>
#include <comedilib.h>
#include <grp.h>
#include <sys/stat.h>

namespace {

// Lists the comedi nodes once, at construction, then serves opens, direction changes and reads by
// slot through comedilib. The scan closes each board after taking its figures, so open goes back
// to the node path and works out the subdevice from the device number. A slot's record carries the
// board handle, the subdevice and the saved directions from open through setDirection and readPort
// to close, which restores the directions and clears the record. A failed open or port read leaves
// its words in m_failure.
constexpr int Nodes = 16;
constexpr int ChannelsPerPort = 8;

const char* kindOf(int type) {
    switch (type) {
    case COMEDI_SUBD_DIO:
        return "DIO";
    case COMEDI_SUBD_DI:
        return "DI";
    // Whatever is neither DIO nor DI counts as DO, so a type must have passed isDigital first.
    default:
        return "DO";
    }
}

bool isDigital(int type) {
    return type == COMEDI_SUBD_DIO || type == COMEDI_SUBD_DI || type == COMEDI_SUBD_DO;
}

// The figures of one digital subdevice, as the library's features give them.
void describeSubdevice(DioDevice& device, int type, int channels) {
    const auto n = static_cast<std::int16_t>(channels);
    device.diChannels = type == COMEDI_SUBD_DO ? 0 : n;
    device.doChannels = type == COMEDI_SUBD_DI ? 0 : n;
    // Rounds up, so that a partly filled port counts: 17 channels give (17 + 7) / 8 = 3 ports.
    // Subdevices with a fixed direction get 0.
    device.dioPorts = type == COMEDI_SUBD_DIO
                          ? static_cast<std::int16_t>((n + ChannelsPerPort - 1) / ChannelsPerPort)
                          : 0;
}

// Why a node cannot be opened, and what to do about it.
std::string problemOf(int error, const std::string& node) {
    if (error == ENODEV)
        return "not attached: run comedi_config";
    if (error == EACCES || error == EPERM) {
        std::string text = "no access to " + node;
        struct stat st {};
        // The group is named only if the node's owner can be read, its number has a name and it is
        // not root's; else the short text stands alone.
        if (::stat(node.c_str(), &st) == 0)
            if (const group* g = ::getgrgid(st.st_gid); g && st.st_gid != 0)
                text += std::string(": your user needs to be in the group \"") + g->gr_name +
                        "\", which owns it (sudo adduser $USER " + g->gr_name +
                        ", then log in again)";
        return text;
    }
    return node + ": " + comedi_strerror(error);
}

} // namespace

ComediBackend::ComediBackend(std::string devRoot) {
    // comedilib would say its failures on standard error itself.
    comedi_loglevel(0);
    scan(devRoot);
}

ComediBackend::~ComediBackend() {
    // Goes through the slots whether used or not: close returns at once for one without a board.
    for (int slot = 0; slot < static_cast<int>(m_open.size()); ++slot)
        close(slot);
}

void ComediBackend::scan(const std::string& devRoot) {
    for (int minor = 0; minor < Nodes; ++minor) {
        const std::string name = "comedi" + std::to_string(minor);
        DioDevice device;
        // Each minor has a block of 0x100 numbers, with low byte 0 for the board itself: minor 2
        // is 0x1200.
        device.deviceNum = FirstNumber + minor * 0x100;
        device.backend = "comedi";
        device.node = devRoot + "/" + name;
        struct stat st {};
        if (::stat(device.node.c_str(), &st) != 0)
            continue; // no such node: nothing to list
        comedi_t* board = comedi_open(device.node.c_str());
        if (!board) {
            // The name says it in short, for a list of names.
            const int error = comedi_errno();
            device.problem = problemOf(error, device.node);
            device.name =
                name + ": " +
                (error == ENODEV                     ? std::string("not attached")
                 : error == EACCES || error == EPERM ? std::string("no access")
                                                     : std::string(comedi_strerror(error)));
            // Listed without channels or modules, as nothing could be asked of the board.
            m_devices.push_back(device);
            continue;
        }
        device.driver = comedi_get_driver_name(board);
        device.name = std::string(comedi_get_board_name(board)) + " (" + name + ")";
        std::vector<int> digital;
        const int subdevices = comedi_get_n_subdevices(board);
        for (int s = 0; s < subdevices; ++s)
            if (isDigital(comedi_get_subdevice_type(board, static_cast<unsigned>(s))))
                digital.push_back(s);
        if (digital.empty()) {
            device.problem = "no digital subdevice: nothing to read";
        } else if (digital.size() == 1) {
            // A lone digital subdevice is folded into the board's own entry. No number records
            // which one it was, so open searches for it again.
            const auto s = static_cast<unsigned>(digital.front());
            describeSubdevice(device, comedi_get_subdevice_type(board, s),
                              comedi_get_n_channels(board, s));
        } else {
            for (const int s : digital) {
                const auto u = static_cast<unsigned>(s);
                const int type = comedi_get_subdevice_type(board, u);
                const int channels = comedi_get_n_channels(board, u);
                DioDevice module;
                // The added 1 keeps subdevice 0 apart from the board's own number; open takes it
                // off again. Subdevice 3 of 0x1200 becomes 0x1204.
                module.deviceNum = device.deviceNum + 1 + s;
                module.backend = device.backend;
                module.driver = device.driver;
                module.node = device.node;
                module.name = "subdevice " + std::to_string(s) + ": " + kindOf(type) + ", " +
                              std::to_string(channels) + " channels";
                describeSubdevice(module, type, channels);
                device.modules.push_back(module);
            }
        }
        comedi_close(board);
        m_devices.push_back(device);
    }
}

// Call it straight after the comedilib call that failed, as comedi_errno tells of the latest
// error. The status is passed through so that a caller can return it in one statement.
std::int32_t ComediBackend::failed(std::int32_t status, const std::string& where) {
    m_failure = where + ": " + comedi_strerror(comedi_errno());
    return status;
}

std::int32_t ComediBackend::open(const DioDevice& device, int slot) {
    // Releases a board still held in the slot, whose handle and saved directions would otherwise
    // be lost when the record is filled anew.
    close(slot);
    Open& o = m_open[static_cast<std::size_t>(slot)];
    comedi_t* board = comedi_open(device.node.c_str());
    if (!board) {
        m_failure = problemOf(comedi_errno(), device.node);
        return DioApi::DeviceUnavailable;
    }
    // A module names its subdevice by its number; a board without modules
    // has one digital subdevice.
    int subdevice = device.deviceNum & 0xFF ? (device.deviceNum & 0xFF) - 1 : -1;
    // 0x1204 has given 4 - 1 = 3 by now; 0x1200 has given -1, and the first digital subdevice is
    // taken.
    if (subdevice < 0)
        for (int s = 0; s < comedi_get_n_subdevices(board); ++s)
            if (isDigital(comedi_get_subdevice_type(board, static_cast<unsigned>(s)))) {
                subdevice = s;
                break;
            }
    const int type =
        subdevice < 0 ? -1 : comedi_get_subdevice_type(board, static_cast<unsigned>(subdevice));
    // Refuses -1, for none found, and also a module whose subdevice is no longer digital, since
    // the board behind the node may have been configured anew after the scan.
    if (!isDigital(type)) {
        comedi_close(board);
        m_failure = device.node + ": no digital subdevice";
        return DioApi::DeviceUnavailable;
    }
    // The record is filled after the last check that can refuse the device, so a failed open
    // leaves the slot closed.
    o.board = board;
    o.subdevice = static_cast<unsigned>(subdevice);
    o.channels = static_cast<unsigned>(comedi_get_n_channels(board, o.subdevice));
    o.settable = type == COMEDI_SUBD_DIO;
    o.saved.clear();
    // setDirection saves a channel once at most, so this room is enough for it to add entries
    // without allocating.
    o.saved.reserve(o.channels);
    return DioApi::Success;
}

void ComediBackend::close(int slot) {
    Open& o = m_open[static_cast<std::size_t>(slot)];
    if (!o.board)
        return;
    // As they were; a board that went away meanwhile takes nothing back.
    for (auto it = o.saved.rbegin(); it != o.saved.rend(); ++it)
        comedi_dio_config(o.board, o.subdevice, it->first, it->second);
    comedi_close(o.board);
    // The null board marks the slot as free, which makes a second close do nothing.
    o = Open{};
}

std::int32_t ComediBackend::setDirection(int slot, std::uint16_t port, std::uint16_t direction) {
    Open& o = m_open[static_cast<std::size_t>(slot)];
    if (!o.board)
        return DioApi::DeviceNotOpen;
    if (!o.settable)
        return DioApi::InvalidPort;
    const unsigned first = port * ChannelsPerPort;
    if (first >= o.channels)
        return DioApi::InvalidPort;
    // The last port may be short: with 20 channels, port 2 covers channels 16 to 19.
    for (unsigned c = first; c < std::min(first + ChannelsPerPort, o.channels); ++c) {
        // A direction is saved only the first time its channel is seen. Saving it on a later call
        // would replace the original with one set here, and close would restore the wrong one.
        bool known = false;
        for (const auto& saved : o.saved)
            known = known || saved.first == c;
        unsigned before = 0;
        if (!known && comedi_dio_get_config(o.board, o.subdevice, c, &before) == 0)
            o.saved.emplace_back(c, before);
        if (comedi_dio_config(o.board, o.subdevice, c, direction ? COMEDI_OUTPUT : COMEDI_INPUT) <
            0)
            return failed(DioApi::DeviceFailed, "setting the port's direction");
    }
    return DioApi::Success;
}

std::int32_t ComediBackend::readPort(int slot, std::uint16_t port, std::uint8_t& value) {
    Open& o = m_open[static_cast<std::size_t>(slot)];
    unsigned bits = 0;
    // The write mask of 0 changes no output. The last argument is the base channel, which arrives
    // in bit 0: port 1 starts at channel 8.
    if (comedi_dio_bitfield2(o.board, o.subdevice, 0, &bits, port * ChannelsPerPort) < 0)
        return failed(DioApi::DeviceFailed, "reading the port");
    // The call can return more channels than the port has; the cast keeps the low eight, so 0x1A5
    // gives 0xA5.
    value = static_cast<std::uint8_t>(bits);
    return DioApi::Success;
}
