/*
 * Runs the port read test for a click: it stops the running tests, requests the port's direction
 * if the device has DIO ports, then reads the port in a loop until the measurement is over. The
 * driver state carries the open handle, the request records and the latest status between the
 * steps, so a device must have been opened beforehand. The click ends by closing that device, on
 * success as on a driver failure, and a further test needs it opened again.
 */
#include "PortReadTest.h"

#include "DriverState.h"
#include "measure/Measurement.h"
#include "platform/TickCounter.h"
#include "window/MessagesBox.h"
#include "window/frmPerf.h"

#include <QComboBox>

namespace {

// Ends the reference to the click's port value variable when the click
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

PortReadTest::PortReadTest(frmPerf& form, DioApi& dio, DriverState& driver)
    : m_form(form), m_dio(dio), m_driver(driver) {}

void PortReadTest::failAndClose() {
    // The text is fetched first, while ErrCode still holds the failure; the close overwrites it.
    ShowDriverError(m_driver, m_dio);
    m_form.setMessage(m_driver.ErrMsg);
    CloseDevice(m_driver, m_dio);
}

void PortReadTest::cmdDLLTest_Click() {
    const auto selected = static_cast<std::int16_t>(m_form.lstChannel->currentIndex());
    // The index is -1 when no port is selected; the click then ends before it stops other tests or
    // touches the device. Otherwise the index is the port number itself, so the third item is port
    // 2.
    if (selected < 0)
        return;
    m_form.stopRunningTests();
    m_driver.portModeRequest.Port = static_cast<std::uint16_t>(selected);
    m_driver.portModeRequest.Direction = 0;
    m_form.setMessage(QStringLiteral("Please wait..."));
    m_form.repaintNow();

    if (m_driver.deviceFeatures.DioPortCount > 0) {
        m_driver.ErrCode = m_dio.DIO_SetPortMode(m_driver.DriverHandle, &m_driver.portModeRequest);
        if (m_driver.ErrCode != 0) {
            failAndClose();
            return;
        }
    }

    TestState& state = m_form.state();
    TickCounter& ticks = m_form.ticks();
    std::uint8_t PortValue = 0;
    const ValueReferenceRelease release(m_dio, m_driver.portReadRequest);
    BeginMeasure(state, ticks);
    std::int32_t now;
    do {
        m_driver.portReadRequest.Port = m_driver.portModeRequest.Port;
        m_driver.portReadRequest.ValueAddress = m_dio.DIO_GetAddress(PortValue);
        m_driver.ErrCode = m_dio.DIO_ReadPortByte(m_driver.DriverHandle, &m_driver.portReadRequest);
        if (m_driver.ErrCode != 0) {
            failAndClose();
            return;
        }
        ++state.Count;
        // The clock is read after the read is counted, so the read that crosses the end of the
        // window still counts, and at least one is made.
        now = ticks.GetTickCount();
    } while (!RunIsOver(state, now));
    ReportResult(state, now, *m_form.Text1);

    if (CloseDevice(m_driver, m_dio) != 0) {
        ShowDriverError(m_driver, m_dio);
        m_form.setMessage(m_driver.ErrMsg);
    }
}
