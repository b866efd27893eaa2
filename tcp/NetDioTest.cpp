/*
 * Measures coil reads through the module library in one blocking call that starts from the form
 * and ends with a message or a result on it. run() opens the library, connects, then reads until
 * RunIsOver() says the window has passed, counting each good read in the form's shared test state.
 * The host text is encoded again for every library call that takes it.
 */
#include "NetDioTest.h"

#include "measure/Measurement.h"
#include "platform/TickCounter.h"
#include "platform/UserNotifier.h"
#include "platform/netdio/NetDioApi.h"
#include "window/MessagesBox.h"
#include "window/NumberReading.h"
#include "window/frmPerf.h"

#include <QLineEdit>
#include <array>

NetDioTest::NetDioTest(frmPerf& form, NetDioApi& library) : m_form(form), m_library(library) {
    m_host.reserve(256);
}

const char* NetDioTest::hostArgument() {
    const QString text = m_form.tbHost->text();
    // Room for the longest encoding of the text, and one byte more for the NUL. The buffer grows
    // but never shrinks, so repeated calls with the same text allocate nothing here.
    const qsizetype needed = m_encoder.requiredSpace(text.size()) + 1;
    if (m_host.size() < needed)
        m_host.resize(needed);
    char* end = m_encoder.appendToBuffer(m_host.data(), text);
    *end = '\0';
    // The pointer holds only until the next call, which may move the buffer.
    return m_host.constData();
}

void NetDioTest::run() {
    // The test state and tick counter belong to the form, so other tests are stopped before this
    // one uses them.
    m_form.stopRunningTests();
    UserNotifier& notifier = m_form.notifier();
    if (m_library.NETDIO_Open() != 0) {
        m_form.setMessage(QStringLiteral("NETDIO_Open() Failure !"));
        notifier.beep();
        return;
    }
    // The port box holds 1 to 65535; the library takes the 16 bits as unsigned.
    const auto port = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(ReadBoxInt32(m_form.tbPort->text()).value_or(0)));
    if (m_library.NETDIO_Connect(hostArgument(), port, 2000, 2000, 2000) != 0) {
        notifier.beep();
        m_form.setMessage(QStringLiteral("Can't connect ") + m_form.tbHost->text() +
                          QStringLiteral(":") + m_form.tbPort->text());
        m_library.NETDIO_Close();
        return;
    }
    m_form.setMessage(QStringLiteral("Please wait..."));
    // No events are handled during the loop, so the message is painted first.
    m_form.repaintNow();

    TestState& state = m_form.state();
    TickCounter& ticks = m_form.ticks();
    std::array<std::uint8_t, NetDioApi::BufferSize> buffer{};
    BeginMeasure(state, ticks);
    std::int32_t now;
    do {
        if (m_library.NETDIO_ReadCoil(hostArgument(), 1, 1, 8, buffer.data()) != 0) {
            notifier.beep();
            m_form.setMessage(QStringLiteral("NETDIO_ReadCoil() Failure !"));
            m_library.NETDIO_Disconnect();
            m_library.NETDIO_Close();
            return;
        }
        // Only a successful read is counted, and the time is taken after it. The read that crosses
        // the window's end is thus in both the count and the elapsed time reported.
        ++state.Count;
        now = ticks.GetTickCount();
    } while (!RunIsOver(state, now));
    ReportResult(state, now, *m_form.Text1);
    m_library.NETDIO_Disconnect();
}
