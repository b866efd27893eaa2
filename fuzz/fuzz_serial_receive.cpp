// SPDX-License-Identifier: GPL-3.0-or-later
// The serial test's receive step fed arbitrary chunks of bytes.
#include "FuzzSupport.h"
#include "measure/Measurement.h"
#include "measure/WindowRule.h"
#include "serial/SerialEngine.h"
#include "serial/SerialFrames.h"
#include "support/ChunkDevice.h"
#include "support/ScriptedTicks.h"
#include "support/StreamLines.h"

namespace {

// The serial test on an in-memory line with a scripted clock, made once.
struct SerialFuzz {
    ScriptedTicks ticks;
    Measurement measurement{ticks};
    WindowRule rule;
    FuzzView view;
    ChunkDevice line;
    // Members are built in declaration order, so the line comes before the control that wraps it,
    // and the test last, since it takes references to the others.
    SerialControl control{std::make_unique<StreamSerialDevice>(line)};
    SerialEngine test{control, measurement, rule, view};
};

SerialFuzz& TheSerialFuzz() {
    FuzzApplication();
    static SerialFuzz instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheSerialFuzz();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SerialFuzz& f = TheSerialFuzz();
    FuzzInput in{data, size};
    SerialRun run;
    run.device = QStringLiteral("fuzz");
    run.protocol = (in.byte() & 1) ? SerialProtocol::ModbusRtu : SerialProtocol::Ascii;
    run.address = in.byte();
    // Each exchange takes a second of the clock, so a run ends after five.
    f.ticks.setNext(1000, 1000);
    // The instance is shared by every input; bytes or results left from the last run would upset
    // the size and equality checks below.
    f.line.written.clear();
    f.view.results.clear();
    f.test.start(run);

    const TestState& state = f.measurement.state();
    const SerialFrames frames = FramesOf(run);
    const qsizetype requestLength = frames.request.size();
    const qsizetype replyLength = frames.reply.size();
    FUZZ_REQUIRE(f.line.written == frames.request);
    qsizetype fed = 0;
    while (in.more()) {
        const QByteArray chunk = in.bytes(in.byte() % 24);
        // Counted before feeding, because this very chunk may end the run and close the line.
        if (f.line.isOpen())
            fed += chunk.size();
        f.line.feed(chunk);
        FUZZ_REQUIRE(state.Count * replyLength <= fed);
        const bool running = f.line.isOpen();
        // One request per finished exchange, plus the one still waiting: after two replies three
        // are written, after the last no further one.
        FUZZ_REQUIRE(f.line.written.size() == requestLength * (state.Count + (running ? 1 : 0)));
        if (!running) {
            // Chunks keep coming after the end, and none may bring a second result.
            FUZZ_REQUIRE(f.view.results.size() == 1);
            FUZZ_REQUIRE(f.view.current.startsWith(QLatin1String("Ticks: ")));
            FUZZ_REQUIRE(f.view.results.front().ticks >= 5000);
        } else {
            FUZZ_REQUIRE(f.view.current == QLatin1String("Please wait..."));
            // A whole reply left waiting would mean an exchange was missed.
            FUZZ_REQUIRE(f.control.InBufferCount() < replyLength);
        }
    }
    // The input can run out in mid-run; the next one starts on this same test.
    f.test.stop();
    return 0;
}
