// SPDX-License-Identifier: GPL-3.0-or-later
// A loop's capture records through their ring, pushed and drained in any
// order, of any size: what comes out is, in order and byte for byte, every
// record that found room, cut to the most a record carries; a record that
// found none is counted as lost, and one finds room exactly when the
// records not yet drained leave it.
#include "FuzzSupport.h"
#include "cli/CaptureRecordRing.h"

#include <cstring>
#include <deque>

namespace {

struct Pushed {
    CaptureRecordKind kind;
    std::uint32_t connection;
    std::uint64_t atNs;
    std::vector<char> bytes;
};

// The input read a byte at a time, 0 once it is all read.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool done() const { return at >= size; }
    std::uint8_t byte() { return done() ? 0 : data[at++]; }
    std::size_t twoBytes() { return std::size_t{byte()} << 8 | byte(); }
};

// The records of a drain, checked one by one against what was pushed.
void checkDrained(const std::vector<char>& drained, std::deque<Pushed>& expected) {
    std::size_t at = 0;
    while (at < drained.size()) {
        FUZZ_REQUIRE(drained.size() - at >= sizeof(CaptureRecordHead));
        CaptureRecordHead head;
        std::memcpy(&head, drained.data() + at, sizeof head);
        FUZZ_REQUIRE(!expected.empty());
        const Pushed& pushed = expected.front();
        FUZZ_REQUIRE(head.size == sizeof head + pushed.bytes.size());
        FUZZ_REQUIRE(drained.size() - at >= head.size);
        FUZZ_REQUIRE(head.kind == pushed.kind);
        FUZZ_REQUIRE(head.connection == pushed.connection);
        FUZZ_REQUIRE(head.atNs == pushed.atNs);
        FUZZ_REQUIRE(pushed.bytes.empty() ||
                     std::memcmp(drained.data() + at + sizeof head, pushed.bytes.data(),
                                 pushed.bytes.size()) == 0);
        at += head.size;
        expected.pop_front();
    }
    // A drain takes all that waits.
    FUZZ_REQUIRE(expected.empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input{data, size};
    // A room from a few records' worth to more than the largest record.
    const std::size_t room = input.byte() % 2 == 0 ? 64 + input.twoBytes() % 4096
                                                   : (std::size_t{1} << 17) + input.twoBytes();
    CaptureRecordRing ring(room);
    std::deque<Pushed> waiting;
    std::uint64_t waitingBytes = 0;
    std::uint64_t lost = 0;
    std::uint64_t clock = 0;
    std::vector<char> drained;
    std::vector<char> bytes;
    while (!input.done()) {
        const std::uint8_t op = input.byte();
        if (op % 4 == 0) {
            drained.clear();
            ring.drain(drained);
            checkDrained(drained, waiting);
            waitingBytes = 0;
            continue;
        }
        Pushed pushed{static_cast<CaptureRecordKind>(op >> 2 & 3), input.byte(), clock += op, {}};
        // A size up to the largest a record carries and past it.
        std::size_t given =
            op & 0x80 ? CaptureRecordRing::MostBytes - 64 + input.byte() : input.twoBytes() % 600;
        bytes.resize(given);
        for (std::size_t i = 0; i < given; ++i)
            bytes[i] = static_cast<char>(clock + i * 31);
        ring.push(pushed.kind, pushed.connection, pushed.atNs, given ? bytes.data() : nullptr,
                  given);
        const std::size_t kept = std::min(given, CaptureRecordRing::MostBytes);
        const std::uint64_t recordBytes = sizeof(CaptureRecordHead) + kept;
        if (waitingBytes + recordBytes > room) {
            ++lost;
        } else {
            pushed.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
            waiting.push_back(std::move(pushed));
            waitingBytes += recordBytes;
        }
        FUZZ_REQUIRE(ring.lost() == lost);
    }
    drained.clear();
    ring.drain(drained);
    checkDrained(drained, waiting);
    return 0;
}
