#pragma once

#include "settings/TestSettings.h"

#include <QByteArray>

class ExchangeRecorder;
class NetDioApi;
class RunView;
class TickCounter;
struct TestState;

// The Ethernet library test: opens the module library, connects, and reads
// in a closed loop for the measurement window, all within start(). With a
// recorder, every read is recorded, and a stop asked of the recorder ends
// the loop.
class LibraryEngine {
public:
    LibraryEngine(NetDioApi& library, TickCounter& ticks, TestState& state, RunView& view,
                  ExchangeRecorder* recorder = nullptr);

    void start(const LibraryRun& run);

private:
    NetDioApi& m_library;
    TickCounter& m_ticks;
    TestState& m_state;
    RunView& m_view;
    ExchangeRecorder* m_recorder;
    QByteArray m_host; // the host text in the system's 8-bit encoding, NUL-terminated
};
