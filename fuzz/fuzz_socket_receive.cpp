// SPDX-License-Identifier: GPL-3.0-or-later
// The socket test's receive step fed arbitrary chunk sizes and contents,
// some of them arriving while the "Error! Received" box is open.
#include "FuzzSupport.h"
#include "measure/Measurement.h"
#include "measure/WindowRule.h"
#include "platform/SocketControl.h"
#include "support/ChunkDevice.h"
#include "support/ScriptedTicks.h"
#include "support/StreamLines.h"
#include "tcp/SocketEngine.h"

namespace {

// The socket test on an in-memory connection with a scripted clock, made once.
struct SocketFuzz {
    ScriptedTicks ticks;
    Measurement measurement{ticks};
    WindowRule rule;
    FuzzView view;
    ChunkDevice line;
    SocketControl control{std::make_unique<StreamTransport>(line)};
    SocketEngine test{control, measurement, rule, view};
};

SocketFuzz& TheSocketFuzz() {
    FuzzApplication();
    static SocketFuzz instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheSocketFuzz();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SocketFuzz& f = TheSocketFuzz();
    FuzzInput in{data, size};
    f.ticks.setNext(1000, 1000);
    f.line.written.clear();
    f.view.whileOpen = nullptr;
    f.test.start(SocketRun{QStringLiteral("fuzz"), 502});
    // The connection stands once the event loop has run.
    QCoreApplication::processEvents();

    const TestState& state = f.measurement.state();
    FUZZ_REQUIRE(f.line.written.size() == 12);
    const QByteArray fixedPart = f.line.written.mid(2);
    qsizetype fed = 0;
    while (in.more()) {
        const std::uint8_t control = in.byte();
        const QByteArray chunk = in.bytes(control % 32);
        const bool fedAtOnce = f.line.isOpen();
        if (control & 0x80) {
            // This chunk arrives while the next box is open, if one opens.
            f.view.whileOpen = [chunk] { TheSocketFuzz().line.feed(chunk); };
            if (fedAtOnce)
                fed += chunk.size();
            continue;
        }
        if (fedAtOnce)
            fed += chunk.size();
        f.line.feed(chunk);
        FUZZ_REQUIRE(state.Count * 10 <= fed);
        const bool running = f.line.isOpen();
        FUZZ_REQUIRE(f.line.written.size() == 12 * (state.Count + (running ? 1 : 0)));
        for (qsizetype i = 0; i < f.line.written.size(); i += 12) {
            const auto k = static_cast<int>(i / 12);
            FUZZ_REQUIRE(std::uint8_t(f.line.written[i]) == (k & 0xFF));
            FUZZ_REQUIRE(std::uint8_t(f.line.written[i + 1]) == ((k >> 8) & 0xFF));
            FUZZ_REQUIRE(f.line.written.mid(i + 2, 10) == fixedPart);
        }
        if (!running)
            FUZZ_REQUIRE(state.Ticks >= 5000);
    }
    f.view.whileOpen = nullptr;
    f.test.stop();
    return 0;
}
