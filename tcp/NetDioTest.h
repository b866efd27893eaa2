#pragma once

#include <QByteArray>
#include <QStringEncoder>

class frmPerf;
class NetDioApi;

// The Ethernet section's library method: opens the module library,
// connects, and reads in a closed loop for the measurement window, all
// within the click.
class NetDioTest {
public:
    NetDioTest(frmPerf& form, NetDioApi& library);

    void run();

private:
    // The host box's text in the system's 8-bit encoding, NUL-terminated,
    // made afresh into a buffer that is reused from call to call.
    const char* hostArgument();

    frmPerf& m_form;
    NetDioApi& m_library;
    QStringEncoder m_encoder{QStringConverter::System, QStringConverter::Flag::Stateless};
    QByteArray m_host;
};
