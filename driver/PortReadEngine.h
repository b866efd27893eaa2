// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/RunResult.h"
#include "settings/TestSettings.h"

#include <cstdint>
#include <optional>

class DioApi;
class Measurement;
class ReplyRule;
class RunView;
struct DriverState;

// The driver test: reads a port of the open device back to back for the
// measurement window, reports, and closes the device. A failed direction
// request or read ends the run with the driver's text and closes the
// device as well. Each read is an exchange taken by the rule, which may end
// the run early.
class PortReadEngine {
public:
    PortReadEngine(DioApi& dio, DriverState& driver, Measurement& measurement, ReplyRule& rule,
                   RunView& view);

    void start(const PortRun& run);
    // The value the last read of the last run gave, if it read any.
    std::optional<std::uint8_t> lastValue() const { return m_lastValue; }

private:
    // The driver's text for ErrCode ends the run, the device closed; the
    // text is the failure's, not the close's.
    void failAndClose(std::optional<RunResult> soFar);

    DioApi& m_dio;
    DriverState& m_driver;
    Measurement& m_measurement;
    ReplyRule& m_rule;
    RunView& m_view;
    std::optional<std::uint8_t> m_lastValue;
};
