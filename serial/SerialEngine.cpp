#include "SerialEngine.h"

#include "SerialFrames.h"
#include "measure/Measurement.h"
#include "measure/RunView.h"
#include "platform/SerialControl.h"
#include "settings/Constants.h"

SerialEngine::SerialEngine(SerialControl& line, TickCounter& ticks, TestState& state, RunView& view,
                           QObject* parent)
    : QObject(parent), m_line(line), m_ticks(ticks), m_state(state), m_view(view) {
    connect(&m_line, &SerialControl::OnComm, this, &SerialEngine::onComm);
}

void SerialEngine::stop() {
    m_line.close();
}

void SerialEngine::start(const SerialRun& run) {
    m_state.Count = 0;
    m_state.Ticks = 0;
    const SerialFrames frames =
        run.protocol == SerialProtocol::ModbusRtu ? ModbusRtuFrames() : AsciiFrames(run.address);
    m_state.Request = frames.request;
    m_replyLength = frames.reply.size();
    m_line.setRThreshold(static_cast<std::int16_t>(m_replyLength));
    m_view.showMessage(PleaseWaitText);
    const QString name = run.portName.isEmpty()
                             ? run.device
                             : QStringLiteral("%1 (%2)").arg(run.portName, run.device);
    SerialLineSettings settings;
    settings.baud = run.baud;
    if (!m_line.open(name, run.device, settings)) {
        m_view.showMessage(m_line.openError());
        return;
    }
    BeginMeasure(m_state, m_ticks);
    m_line.Output(m_state.Request);
}

void SerialEngine::onComm() {
    if (m_line.InBufferCount() >= m_replyLength &&
        m_line.CommEvent() == SerialControl::comEvReceive) {
        m_line.Input();
        if (const auto result = CompleteExchange(m_state, m_ticks)) {
            m_line.close();
            m_view.resultReady(*result);
        } else {
            m_line.Output(m_state.Request);
        }
        return;
    }
    m_view.showMessage(QStringLiteral("Unknown error"));
    m_line.close();
}
