#pragma once

#include "settings/TestSettings.h"

class DioApi;
class ExchangeRecorder;
class RunView;
class TickCounter;
struct DriverState;
struct TestState;

// The driver test: reads a port of the open device back to back for the
// measurement window, reports, and closes the device. A failed direction
// request or read shows the driver's text and closes the device as well.
// With a recorder, every read is recorded, and a stop asked of the recorder
// ends the loop.
class PortReadEngine {
public:
    PortReadEngine(DioApi& dio, DriverState& driver, TickCounter& ticks, TestState& state,
                   RunView& view, ExchangeRecorder* recorder = nullptr);

    void start(const PortRun& run);

private:
    // The driver's text for ErrCode into the messages, then the device
    // closed; the text shown is the failure's, not the close's.
    void failAndClose();

    DioApi& m_dio;
    DriverState& m_driver;
    TickCounter& m_ticks;
    TestState& m_state;
    RunView& m_view;
    ExchangeRecorder* m_recorder;
};
