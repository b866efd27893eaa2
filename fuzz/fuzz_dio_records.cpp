// SPDX-License-Identifier: GPL-3.0-or-later
// The driver library's record handling and reference lookup, called in
// any order with arbitrary handles, references, sizes and ports.
#include "FuzzSupport.h"
#include "platform/dioapi/DioLibrary.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Variables of the sizes callers hand the library, each allocated on its
// own so that a write past one is caught.
struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size;
};

// The sizes lie on both sides of what a record needs: one byte short of DeviceFeatures, exactly
// that, and room for one, three or 256 list entries.
const std::size_t blockSizes[] = {1,
                                  2,
                                  7,
                                  sizeof(DeviceFeatures) - 1,
                                  sizeof(DeviceFeatures),
                                  sizeof(DeviceEntry),
                                  3 * sizeof(DeviceEntry),
                                  256 * sizeof(DeviceEntry)};

// A range test, so a status added after TooManyOpenDevices needs the upper bound moved.
bool knownStatus(std::int32_t s) {
    return s >= DioApi::Success && s <= DioApi::TooManyOpenDevices;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{data, size};
    DioLibrary dio;
    std::vector<Block> blocks;
    for (std::size_t s : blockSizes)
        blocks.push_back({std::make_unique<std::uint8_t[]>(s), s});
    // Each list starts with one element of value 0, not empty, which gives the picks a null value
    // to try and keeps their modulo from dividing by zero.
    std::vector<std::uint32_t> refs{0};
    std::vector<std::uint32_t> handles{0};

    // The high bit of the first byte chooses an arbitrary 32-bit reference; otherwise the byte
    // selects one handed out earlier. With three in the list, 5 picks refs[2]. Once the input has
    // run out the byte is 0 and refs[0] is taken.
    auto pickRef = [&] {
        const std::uint8_t b = in.byte();
        return b & 0x80 ? in.u32() : refs[b % refs.size()];
    };
    auto pickHandle = [&] {
        const std::uint8_t b = in.byte();
        return b & 0x80 ? in.u32() : handles[b % handles.size()];
    };
    const std::int32_t deviceNums[] = {0, 1, 2, 3, 0x31, 0x32, 0x33, -1, 99};

    int steps = 0;
    // The cap bounds the time one input takes, however long it is.
    while (in.more() && steps++ < 256) {
        std::int32_t status = DioApi::Success;
        switch (in.byte() % 10) {
        case 0: {
            Block& b = blocks[in.byte() % blocks.size()];
            refs.push_back(dio.DIO_GetAddress(b.bytes.get(), b.size));
            break;
        }
        case 1: {
            std::int32_t count = 0;
            // The requested length runs from -100 to 499, so negative, zero and oversized lists
            // are all tried.
            status = dio.DIO_DeviceGetList(pickRef(), std::int32_t(in.u32() % 600) - 100, &count);
            if (status == DioApi::Success)
                FUZZ_REQUIRE(count >= 0 && count <= 255);
            break;
        }
        case 2: {
            std::int32_t count = 0;
            // The 9 is the length of deviceNums and must change with it.
            status = dio.DIO_DeviceGetSubList(deviceNums[in.byte() % 9], pickRef(),
                                              std::int16_t(in.u16()), &count);
            break;
        }
        case 3: {
            std::uint32_t handle = 0;
            status = dio.DIO_DeviceOpen(deviceNums[in.byte() % 9], &handle);
            if (status == DioApi::Success)
                handles.push_back(handle);
            break;
        }
        case 4: {
            std::uint32_t handle = pickHandle();
            // Only the local copy is passed, so the list keeps the closed handle and later steps
            // can close it again or use it after its close.
            status = dio.DIO_DeviceClose(&handle);
            break;
        }
        case 5: {
            const std::uint32_t handle = pickHandle();
            // An odd byte gives an arbitrary size and an even one gives 0, the size DeviceBrowser
            // passes.
            FeaturesRequest request{pickRef(), std::uint16_t(in.byte() % 2 ? in.u16() : 0), 0};
            status = dio.DIO_DeviceGetFeatures(handle, &request);
            break;
        }
        case 6: {
            const std::uint32_t handle = pickHandle();
            PortModeRequest request{in.u16(), std::uint16_t(in.byte() % 3)};
            status = dio.DIO_SetPortMode(handle, &request);
            break;
        }
        case 7: {
            const std::uint32_t handle = pickHandle();
            PortReadRequest request{std::uint16_t(in.byte() % 8), in.u16(), pickRef()};
            status = dio.DIO_ReadPortByte(handle, &request);
            break;
        }
        case 8: {
            char text[DioApi::ErrorMessageSize];
            // Filled with a character other than NUL, so that the terminator found below can only
            // have been written by the library.
            std::memset(text, 'x', sizeof text);
            status = dio.DIO_GetErrorMessage(std::int32_t(in.u32()), text);
            FUZZ_REQUIRE(std::memchr(text, '\0', sizeof text) != nullptr);
            break;
        }
        case 9: {
            // Starting at -1 makes the check below prove that the library stored a count, whatever
            // status it returned.
            std::int16_t count = -1;
            status = dio.DIO_DeviceGetCount(&count);
            FUZZ_REQUIRE(count >= 0);
            break;
        }
        }
        // Holds for each step, failed calls included: bad arguments may be refused, but only with
        // a status in the known range.
        FUZZ_REQUIRE(knownStatus(status));
    }
    return 0;
}
