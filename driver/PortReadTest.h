#pragma once

class frmPerf;
class DioApi;
struct DriverState;

// The driver section's test: reads the chosen port of the open device
// back to back for the measurement window, reports, and closes the device.
class PortReadTest {
public:
    PortReadTest(frmPerf& form, DioApi& dio, DriverState& driver);

    void cmdDLLTest_Click();

private:
    frmPerf& m_form;
    DioApi& m_dio;
    DriverState& m_driver;
};
