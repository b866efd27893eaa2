// SPDX-License-Identifier: GPL-3.0-or-later
// A connection with many Modbus/TCP requests out, of any function, to one
// unit or to several behind a gateway, fed whatever bytes a peer could
// send, in any pieces, with time-outs and losses of the connection between:
// every request is answered, given up, lost or still out, never twice, and
// each outcome is of one of the connection's parts.
#include "FuzzRequests.h"
#include "tcp/PipelinedExchange.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{data, size};
    const ModbusRequest request = FuzzModbusRequest(in);
    const std::int32_t inFlight = 1 + in.byte() % 64;
    std::vector<std::uint8_t> units;
    for (int n = in.byte() % 4; n > 0; --n)
        units.push_back(static_cast<std::uint8_t>(units.size() + 1));
    const std::size_t firstPart = in.byte();
    const std::size_t parts = units.empty() ? 1 : units.size();
    KernelStamps stamps;
    PipelinedExchange exchange(request, inFlight, units, firstPart, stamps);
    const qsizetype frameSize = ModbusTcpRequest(request).size();
    std::uint64_t now = 1'000'000;
    std::uint64_t sent = 0;
    std::uint64_t settled = 0; // replies and time-outs
    SinkTo outcome([&](const RequestOutcome& o) {
        FUZZ_REQUIRE(o.kind != RequestOutcome::Kind::Lost &&
                     o.kind != RequestOutcome::Kind::Unexpected);
        if (o.kind == RequestOutcome::Kind::Reply || o.kind == RequestOutcome::Kind::TimedOut) {
            ++settled;
            FUZZ_REQUIRE(o.sentNs <= now);
        }
        if (o.kind != RequestOutcome::Kind::Reply)
            FUZZ_REQUIRE(o.fault == ReplyFault::None);
        if (o.fault != ReplyFault::Exception)
            FUZZ_REQUIRE(o.exceptionCode == 0);
        FUZZ_REQUIRE(o.part >= firstPart && o.part < firstPart + parts);
    });
    while (in.more()) {
        const std::uint8_t control = in.byte();
        now += control;
        if (control % 16 == 15) {
            SinkTo lost([&](const RequestOutcome& o) {
                FUZZ_REQUIRE(o.kind == RequestOutcome::Kind::Lost);
                FUZZ_REQUIRE(o.part >= firstPart && o.part < firstPart + parts);
                ++settled;
            });
            exchange.lose(lost);
            exchange.reset();
        } else if (control % 3 == 0) {
            const std::int32_t before = exchange.outstanding();
            const QByteArrayView out = exchange.refill(now);
            const std::int32_t added = exchange.outstanding() - before;
            FUZZ_REQUIRE(added >= 0 && out.size() == qsizetype(added) * frameSize);
            sent += static_cast<std::uint64_t>(added);
        } else if (control % 3 == 1) {
            exchange.expire(now, control, outcome);
        } else {
            exchange.received(in.bytes(control % 40), outcome);
        }
        FUZZ_REQUIRE(exchange.outstanding() >= 0 && exchange.outstanding() <= inFlight);
        // Each request sent is answered, given up or out: once.
        FUZZ_REQUIRE(settled + static_cast<std::uint64_t>(exchange.outstanding()) == sent);
    }
    return 0;
}
