#include "SerialEngine.h"

#include "SerialFrames.h"
#include "measure/Measurement.h"
#include "measure/RunView.h"
#include "platform/SerialControl.h"
#include "settings/Constants.h"

SerialEngine::SerialEngine(SerialControl& line, TickCounter& ticks, TestState& state, RunView& view,
                           ExchangeRecorder* recorder, QObject* parent)
    : QObject(parent), m_line(line), m_ticks(ticks), m_state(state), m_view(view),
      m_recorder(recorder), m_timeout(recorder, [this] { onTimeout(); }) {
    connect(&m_line, &SerialControl::OnComm, this, &SerialEngine::onComm);
}

void SerialEngine::stop() {
    m_timeout.stop();
    m_line.close();
}

void SerialEngine::start(const SerialRun& run) {
    m_state.Count = 0;
    m_state.Ticks = 0;
    const SerialFrames frames = FramesOf(run);
    m_state.Request = frames.request;
    m_protocol = run.protocol;
    m_replyTemplate = frames.reply;
    m_replyLength = frames.reply.size();
    m_line.setRThreshold(static_cast<std::int16_t>(m_replyLength));
    m_view.showMessage(PleaseWaitText);
    const QString name = run.portName.isEmpty()
                             ? run.device
                             : QStringLiteral("%1 (%2)").arg(run.portName, run.device);
    SerialLineSettings settings;
    settings.baud = run.baud;
    settings.lowLatency = run.lowLatency;
    if (!m_line.open(name, run.device, settings)) {
        m_view.showMessage(m_line.openError());
        m_view.runStopped();
        return;
    }
    BeginMeasure(m_state, m_ticks);
    if (m_recorder)
        m_recorder->begin();
    m_timeout.start();
    m_line.Output(m_state.Request);
}

void SerialEngine::finish(const RunResult& result) {
    m_timeout.stop();
    m_line.close();
    m_view.resultReady(result);
}

void SerialEngine::onComm() {
    if (m_line.InBufferCount() >= m_replyLength &&
        m_line.CommEvent() == SerialControl::comEvReceive) {
        const QByteArrayView reply = m_line.Input();
        if (m_recorder)
            m_recorder->exchangeDone(CheckSerialReply(m_protocol, m_replyTemplate, reply));
        if (const auto result = CompleteExchange(m_state, m_ticks)) {
            finish(*result);
        } else if (m_recorder && m_recorder->errorsReached()) {
            finish(ReportResult(m_state, m_ticks.GetTickCount()));
        } else {
            m_line.Output(m_state.Request);
        }
        return;
    }
    m_view.showMessage(QStringLiteral("Unknown error"));
    stop();
    m_view.runStopped();
}

void SerialEngine::onTimeout() {
    m_line.Input(); // what has arrived of the reply is thrown away
    m_recorder->timedOut();
    const std::int32_t now = m_ticks.GetTickCount();
    if (m_recorder->errorsReached() || RunIsOver(m_state, now)) {
        finish(ReportResult(m_state, now));
        return;
    }
    m_line.Output(m_state.Request);
    m_timeout.start();
}
