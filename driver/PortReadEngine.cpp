#include "PortReadEngine.h"

#include "DriverState.h"
#include "measure/Measurement.h"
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
    ~ValueReferenceRelease() { m_dio.DIO_ReleaseAddress(m_request.ValueAddress); }
    ValueReferenceRelease(const ValueReferenceRelease&) = delete;
    ValueReferenceRelease& operator=(const ValueReferenceRelease&) = delete;

private:
    DioApi& m_dio;
    const PortReadRequest& m_request;
};

} // namespace

PortReadEngine::PortReadEngine(DioApi& dio, DriverState& driver, TickCounter& ticks,
                               TestState& state, RunView& view, ExchangeRecorder* recorder)
    : m_dio(dio), m_driver(driver), m_ticks(ticks), m_state(state), m_view(view),
      m_recorder(recorder) {}

void PortReadEngine::failAndClose() {
    ShowDriverError(m_driver, m_dio);
    m_view.showMessage(m_driver.ErrMsg);
    CloseDevice(m_driver, m_dio);
    m_view.runStopped();
}

void PortReadEngine::start(const PortRun& run) {
    m_driver.portModeRequest.Port = run.port;
    m_driver.portModeRequest.Direction = 0;
    m_view.showMessage(PleaseWaitText);
    m_view.paintNow();

    if (m_driver.deviceFeatures.DioPortCount > 0) {
        m_driver.ErrCode = m_dio.DIO_SetPortMode(m_driver.DriverHandle, &m_driver.portModeRequest);
        if (m_driver.ErrCode != 0) {
            failAndClose();
            return;
        }
    }

    std::uint8_t PortValue = 0;
    PortReadRequest& read = m_driver.portReadRequest;
    const ValueReferenceRelease release(m_dio, read);
    const auto result = MeasureClosedLoop(m_state, m_ticks, m_recorder, [&] {
        read.Port = m_driver.portModeRequest.Port;
        read.ValueAddress = m_dio.DIO_GetAddress(PortValue);
        m_driver.ErrCode = m_dio.DIO_ReadPortByte(m_driver.DriverHandle, &read);
        return m_driver.ErrCode == 0;
    });
    if (!result) {
        failAndClose();
        return;
    }
    m_view.resultReady(*result);
    if (CloseDevice(m_driver, m_dio) != 0) {
        ShowDriverError(m_driver, m_dio);
        m_view.showMessage(m_driver.ErrMsg);
    }
}
