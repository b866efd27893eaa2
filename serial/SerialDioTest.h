#pragma once

#include <QObject>

class frmPerf;
class SerialControl;

// The serial section's test: the Test button opens the port and writes the
// first request; from then on each receive event of the serial control
// counts one exchange and writes the next request, until the measurement
// window has passed.
class SerialDioTest final : public QObject {
    Q_OBJECT
public:
    SerialDioTest(frmPerf& form, SerialControl& comm);

    // The Click event of the serial Test button.
    void cmdSerTest_Click();
    // The serial control's event: one step of a running test.
    void MSComm1_OnComm();

    bool running() const;
    // Ends a run under way: the port is closed and nothing is reported.
    void stop();

private:
    frmPerf& m_form;
    SerialControl& m_comm;
};
