// SPDX-License-Identifier: GPL-3.0-or-later
// Reading numbers from boxes, and what the address and port boxes accept.
#include "FuzzSupport.h"
#include "settings/BoxChecks.h"
#include "settings/NumberReading.h"

#include <cmath>

namespace {

void check(const QString& text) {
    const auto address = AcceptedAddress(text);
    if (address)
        FUZZ_REQUIRE(*address >= 0 && *address <= 255);
    const auto port = AcceptedPort(text);
    if (port)
        FUZZ_REQUIRE(*port >= 1 && *port <= 65535);
    const double number = ReadBoxNumber(text);
    FUZZ_REQUIRE(!std::isnan(number));
    const auto v16 = ReadBoxInt16(text);
    const auto v32 = ReadBoxInt32(text);
    // A text that reads as 16 bits must read as the same value in 32 bits.
    if (v16)
        FUZZ_REQUIRE(v32 && *v32 == *v16);
    if (v32)
        FUZZ_REQUIRE(double(*v32) == std::nearbyint(number));
    else
        FUZZ_REQUIRE(!(std::fabs(std::nearbyint(number)) < 2147483648.0 - 1.0));
    if (address)
        FUZZ_REQUIRE(v16 && *v16 == *address);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    // The same bytes are tried again as 16-bit units, which reach strings UTF-8 decoding does not
    // give, such as lone surrogates. An odd last byte is dropped: 5 bytes make 2 units.
    check(QString::fromUtf16(reinterpret_cast<const char16_t*>(data),
                             static_cast<qsizetype>(size / 2)));
    return 0;
}
