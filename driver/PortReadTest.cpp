#include "PortReadTest.h"

#include "DriverState.h"
#include "measure/Measurement.h"
#include "platform/TickCounter.h"
#include "window/MessagesBox.h"
#include "window/frmPerf.h"

#include <QComboBox>

PortReadTest::PortReadTest(frmPerf& form, DioApi& dio, DriverState& driver)
    : m_form(form), m_dio(dio), m_driver(driver) {}

void PortReadTest::cmdDLLTest_Click() {
    const auto selected = static_cast<std::int16_t>(m_form.lstChannel->currentIndex());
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
            ShowDriverError(m_driver, m_dio);
            m_form.setMessage(m_driver.ErrMsg);
            return;
        }
    }

    TestState& state = m_form.state();
    TickCounter& ticks = m_form.ticks();
    std::uint8_t PortValue = 0;
    BeginMeasure(state, ticks);
    std::int32_t now;
    do {
        m_driver.portReadRequest.Port = m_driver.portModeRequest.Port;
        m_driver.portReadRequest.ValueAddress = m_dio.DIO_GetAddress(PortValue);
        m_driver.ErrCode = m_dio.DIO_ReadPortByte(m_driver.DriverHandle, &m_driver.portReadRequest);
        if (m_driver.ErrCode != 0) {
            ShowDriverError(m_driver, m_dio);
            m_form.setMessage(m_driver.ErrMsg);
            return;
        }
        ++state.Count;
        now = ticks.GetTickCount();
    } while (!RunIsOver(state, now));
    ReportResult(state, now, *m_form.Text1);

    m_driver.ErrCode = m_dio.DIO_DeviceClose(&m_driver.DriverHandle);
    if (m_driver.ErrCode != 0) {
        ShowDriverError(m_driver, m_dio);
        m_form.setMessage(m_driver.ErrMsg);
    }
}
