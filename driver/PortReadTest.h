#pragma once

class frmPerf;
class DioApi;
struct DriverState;

// The driver section's test: reads the chosen port of the open device
// back to back for the measurement window, reports, and closes the device.
// A failed direction request or read shows the driver's text and closes the
// device as well.
class PortReadTest {
public:
    PortReadTest(frmPerf& form, DioApi& dio, DriverState& driver);

    void cmdDLLTest_Click();

private:
    // The driver's text for ErrCode into the messages box, then the device
    // closed; the text shown is the failure's, not the close's.
    void failAndClose();

    frmPerf& m_form;
    DioApi& m_dio;
    DriverState& m_driver;
};
