// SPDX-License-Identifier: GPL-3.0-or-later
// The size of --capture-limit as a user or a script could type it: read
// by StrictByteSize, it is what an independent reading of the same text
// gives (a whole number of up to 18 digits, then k, M, G or nothing), in
// its range, and never overflows; the command line takes it or refuses it
// alike.
#include "FuzzSupport.h"
#include "cli/CliCommand.h"
#include "cli/OptionReading.h"

#include <optional>

namespace {

constexpr std::int64_t Least = 64'000;
constexpr std::int64_t Most = 4'000'000'000;

// The same text read another way, in 128 bits.
std::optional<std::int64_t> expected(const QString& text, std::int64_t least, std::int64_t most) {
    qsizetype digits = 0;
    while (digits < text.size() && text[digits] >= QLatin1Char('0') &&
           text[digits] <= QLatin1Char('9'))
        ++digits;
    const QString rest = text.mid(digits);
    __int128 unit = 0;
    if (rest.isEmpty())
        unit = 1;
    else if (rest == QLatin1String("k"))
        unit = 1000;
    else if (rest == QLatin1String("M"))
        unit = 1'000'000;
    else if (rest == QLatin1String("G"))
        unit = 1'000'000'000;
    if (unit == 0 || digits == 0 || digits > 18)
        return std::nullopt;
    __int128 value = 0;
    for (qsizetype i = 0; i < digits; ++i)
        value = value * 10 + (text[i].unicode() - u'0');
    value *= unit;
    if (value < least || value > most)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

void check(const QString& text, std::int64_t least, std::int64_t most) {
    const auto read = StrictByteSize(text, least, most);
    const auto other = expected(text, least, most);
    FUZZ_REQUIRE(read.has_value() == other.has_value());
    if (!read)
        return;
    FUZZ_REQUIRE(*read == *other);
    FUZZ_REQUIRE(*read >= least && *read <= most);
    // Written back as bytes, it reads the same (a whole number is read of
    // up to 18 digits).
    if (*read < 1'000'000'000'000'000'000)
        FUZZ_REQUIRE(StrictByteSize(QString::number(*read), least, most) == read);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FuzzApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                           static_cast<qsizetype>(size - 1));
    check(text, Least, Most);
    // Ranges at the edges of what 64 bits hold.
    check(text, 0, std::numeric_limits<std::int64_t>::max());
    check(text, 1, 1000);
    if (data[0] % 8 != 0)
        return 0;
    // Through the command line: taken exactly when the size reads.
    const CommandReading reading = ReadRunCommand(
        {"brindle", "run", "socket", "127.0.0.1", "--capture", "c.pcap", "--capture-limit", text});
    const auto read = StrictByteSize(text, Least, Most);
    FUZZ_REQUIRE(reading.error.has_value() == !read.has_value());
    if (read)
        FUZZ_REQUIRE(reading.command.run.captureLimitBytes == static_cast<std::uint64_t>(*read));
    return 0;
}
