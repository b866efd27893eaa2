#pragma once

#include "settings/TestSettings.h"

#include <QByteArray>

class NetDioApi;
class RunView;
class TickCounter;
struct TestState;

// The Ethernet library test: opens the module library, connects, and reads
// in a closed loop for the measurement window, all within start().
class LibraryEngine {
public:
    LibraryEngine(NetDioApi& library, TickCounter& ticks, TestState& state, RunView& view);

    void start(const LibraryRun& run);

private:
    NetDioApi& m_library;
    TickCounter& m_ticks;
    TestState& m_state;
    RunView& m_view;
    QByteArray m_host; // the host text in the system's 8-bit encoding, NUL-terminated
};
