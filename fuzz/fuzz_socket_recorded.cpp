// SPDX-License-Identifier: GPL-3.0-or-later
// A recorded socket run's reply reading fed arbitrary chunk sizes and
// contents: whole frames, parts of them, late replies, garbage.
#include "FuzzSupport.h"
#include "measure/CheckedRule.h"
#include "measure/ExchangeRecorder.h"
#include "measure/Measurement.h"
#include "platform/SocketControl.h"
#include "support/ChunkDevice.h"
#include "support/ScriptedTicks.h"
#include "support/StreamLines.h"
#include "tcp/SocketEngine.h"

namespace {

// A recorded socket test on an in-memory connection with a scripted clock,
// made once; no time-out, so that only the bytes decide.
struct RecordedFuzz {
    ScriptedTicks ticks;
    MonotonicNanoClock clock;
    Measurement measurement{ticks};
    FuzzView view;
    ChunkDevice line;
    ExchangeRecorder recorder{clock, RecordingPlan{}};
    CheckedRule rule{recorder};
    SocketControl control{std::make_unique<StreamTransport>(line)};
    SocketEngine test{control, measurement, rule, view};
};

RecordedFuzz& TheRecordedFuzz() {
    FuzzApplication();
    static RecordedFuzz instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheRecordedFuzz();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RecordedFuzz& f = TheRecordedFuzz();
    FuzzInput in{data, size};
    f.ticks.setNext(1000, 1000);
    f.line.written.clear();
    f.test.start(SocketRun{QStringLiteral("fuzz"), 502});
    QCoreApplication::processEvents();

    const TestState& state = f.measurement.state();
    FUZZ_REQUIRE(f.line.written.size() == 12);
    qsizetype fed = 0;
    while (in.more()) {
        const QByteArray chunk = in.bytes(in.byte() % 40);
        if (f.line.isOpen())
            fed += chunk.size();
        f.line.feed(chunk);
        // Every exchange is recorded once, and took at least a frame's
        // header: a good reply, or what could be no reply's.
        FUZZ_REQUIRE(f.recorder.latency().count() == std::uint64_t(state.Count));
        FUZZ_REQUIRE(f.recorder.badReplies() <= f.recorder.latency().count());
        FUZZ_REQUIRE(state.Count * 6 <= fed);
        const bool running = f.line.isOpen();
        FUZZ_REQUIRE(f.line.written.size() == 12 * (state.Count + (running ? 1 : 0)));
        // Each request has an identifier of its own, in order.
        for (qsizetype i = 0; i < f.line.written.size(); i += 12) {
            const auto k = static_cast<int>(i / 12);
            FUZZ_REQUIRE(std::uint8_t(f.line.written[i]) == (k & 0xFF));
            FUZZ_REQUIRE(std::uint8_t(f.line.written[i + 1]) == ((k >> 8) & 0xFF));
        }
        if (!running)
            FUZZ_REQUIRE(state.Ticks >= 5000);
    }
    f.test.stop();
    return 0;
}
