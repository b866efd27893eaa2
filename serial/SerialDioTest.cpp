/*
 * Measures how many request and reply exchanges a module completes, by a loop that the port's
 * events drive. The click handler prepares the frames in the form's TestState, opens the port and
 * writes the first request; the event handler counts each reply and writes the next one. Both work
 * on that same state, so other tests are stopped before it is reset. Whether the port is open is
 * the only record of a run being under way.
 */
#include "SerialDioTest.h"

#include "SerialFrames.h"
#include "measure/Measurement.h"
#include "platform/SerialControl.h"
#include "platform/TickCounter.h"
#include "window/BoxChecks.h"
#include "window/MessagesBox.h"
#include "window/frmPerf.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

SerialDioTest::SerialDioTest(frmPerf& form, SerialControl& comm)
    : QObject(&form), m_form(form), m_comm(comm) {
    connect(&m_comm, &SerialControl::OnComm, this, &SerialDioTest::MSComm1_OnComm);
}

bool SerialDioTest::running() const {
    return m_comm.PortOpen();
}

void SerialDioTest::stop() {
    m_comm.setPortOpen(false);
}

void SerialDioTest::cmdSerTest_Click() {
    const bool modbus = m_form.optModbus->isChecked();
    const auto address = AcceptedAddress(m_form.tbAddr->text());
    // The address box's check keeps it within 0 to 255; a text that slipped
    // past it would make a frame no module understands.
    if (!modbus && !address) {
        m_form.setMessage(QStringLiteral("Invalid address!"));
        return;
    }
    // Comes after the address check, so a bad address leaves a test already running untouched.
    m_form.stopRunningTests();

    TestState& state = m_form.state();
    state.Count = 0;
    state.Ticks = 0;
    // The list counts from 0 and the ports from 1.
    m_comm.setCommPort(static_cast<std::int16_t>(m_form.cbComm->currentIndex() + 1));
    m_comm.setSettings(m_form.cbSpeed->currentText() + QStringLiteral(",n,8,1"));
    const SerialFrames frames = modbus ? ModbusRtuFrames() : AsciiFrames(address.value_or(1));
    state.Request = frames.request;
    state.Reply = frames.reply;
    // The receive event then waits for the full length of a reply, so one event stands for one
    // exchange.
    m_comm.setRThreshold(static_cast<std::int16_t>(state.Reply.size()));
    m_comm.setInputMode(0);
    m_form.setMessage(QStringLiteral("Please wait..."));
    if (!m_comm.setPortOpen(true)) {
        m_form.setMessage(m_comm.openError());
        return;
    }
    // The measurement begins once the port is open, so the time spent opening it is not counted.
    BeginMeasure(state, m_form.ticks());
    m_comm.Output(state.Request);
}

void SerialDioTest::MSComm1_OnComm() {
    TestState& state = m_form.state();
    const std::int16_t waiting = m_comm.InBufferCount();
    const std::int16_t event = m_comm.CommEvent();
    if (waiting >= state.Reply.size() && event == SerialControl::comEvReceive) {
        // Empties the buffer for the next reply. The bytes are dropped unread: length alone makes
        // an exchange count.
        m_comm.Input();
        // Counted before the time is checked, so the reply that ends the run is included.
        ++state.Count;
        const std::int32_t now = m_form.ticks().GetTickCount();
        if (RunIsOver(state, now)) {
            m_comm.setPortOpen(false);
            ReportResult(state, now, *m_form.Text1);
        } else {
            m_comm.Output(state.Request);
        }
        return;
    }
    // Reached by any other event and by a receive event with too few bytes; the run ends with this
    // message and no figures.
    m_form.setMessage(QStringLiteral("Unknown error"));
    m_comm.setPortOpen(false);
}
