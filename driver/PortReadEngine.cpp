// SPDX-License-Identifier: GPL-3.0-or-later
#include "PortReadEngine.h"

#include "DriverState.h"
#include "measure/ClosedLoop.h"
#include "measure/RunView.h"
#include "settings/Constants.h"

namespace {

// Ends the reference to the run's port value variable when the run
// returns, on every path: the variable is gone then, and the request record
// that still holds the reference must not write into where it was.
class ValueReferenceRelease {
public:
    ValueReferenceRelease(DioApi& dio, const PortReadRequest& request)
        : m_dio(dio), m_request(request) {}
    // The record is held by reference, so this releases the ValueAddress it holds when the run
    // returns, not the one it held at construction.
    ~ValueReferenceRelease() { m_dio.DIO_ReleaseAddress(m_request.ValueAddress); }
    ValueReferenceRelease(const ValueReferenceRelease&) = delete;
    ValueReferenceRelease& operator=(const ValueReferenceRelease&) = delete;

private:
    DioApi& m_dio;
    const PortReadRequest& m_request;
};

} // namespace

PortReadEngine::PortReadEngine(DioApi& dio, DriverState& driver, Measurement& measurement,
                               ReplyRule& rule, RunView& view)
    : m_dio(dio), m_driver(driver), m_measurement(measurement), m_rule(rule), m_view(view) {}

void PortReadEngine::failAndClose(std::optional<RunResult> soFar) {
    FetchDriverError(m_driver, m_dio);
    // Text and code are copied before the close, because CloseDevice replaces ErrCode with its own
    // status.
    const QString text = m_driver.ErrMsg;
    const std::int32_t code = m_driver.ErrCode;
    CloseDevice(m_driver, m_dio);
    RunEnd failure = RunEnd::failure(RunEnd::Kind::Failed, text, soFar);
    failure.code = code;
    m_view.runEnded(failure);
}

void PortReadEngine::start(const PortRun& run) {
    m_driver.PortModeRequest.Port = run.port;
    m_driver.PortModeRequest.Direction = 0;
    m_view.showMessage(PleaseWaitText);
    // The run below finishes before start returns, so the message has to be painted now to be seen
    // during it.
    m_view.paintNow();

    if (m_driver.DeviceFeatures.DioPortCount > 0) {
        m_driver.ErrCode = m_dio.DIO_SetPortMode(m_driver.DriverHandle, &m_driver.PortModeRequest);
        if (m_driver.ErrCode != 0) {
            failAndClose(std::nullopt);
            return;
        }
    }

    m_lastValue.reset();
    std::uint8_t PortValue = 0;
    PortReadRequest& read = m_driver.PortReadRequest;
    // Declared after PortValue and so destroyed before it: the reference ends while the variable
    // still exists.
    const ValueReferenceRelease release(m_dio, read);
    const auto end = MeasureClosedLoop(m_measurement, m_rule, [&] {
        read.Port = m_driver.PortModeRequest.Port;
        read.ValueAddress = m_dio.DIO_GetAddress(PortValue);
        m_driver.ErrCode = m_dio.DIO_ReadPortByte(m_driver.DriverHandle, &read);
        // False marks a failed read. The empty end that is handled below then finds ErrCode still
        // holding that read's status.
        return m_driver.ErrCode == 0;
    });
    if (!end) {
        failAndClose(m_measurement.soFar());
        return;
    }
    // Set only when the run ends without a driver failure. After a failed read it stays empty from
    // the reset above, even if earlier reads succeeded.
    m_lastValue = PortValue;
    // The result goes out before the close, so a close that fails adds its message without
    // withholding the result.
    m_view.runEnded(*end);
    if (CloseDevice(m_driver, m_dio) != 0) {
        FetchDriverError(m_driver, m_dio);
        m_view.showMessage(m_driver.ErrMsg);
    }
}
