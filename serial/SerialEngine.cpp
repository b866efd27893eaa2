// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialEngine.h"

#include "LineLimit.h"
#include "measure/Measurement.h"
#include "measure/ReplyRule.h"
#include "measure/RunView.h"
#include "platform/SerialControl.h"
#include "settings/Constants.h"

SerialEngine::SerialEngine(SerialControl& line, Measurement& measurement, ReplyRule& rule,
                           RunView& view, QObject* parent)
    : QObject(parent), m_line(line), m_measurement(measurement), m_view(view), m_rule(rule),
      m_loop(measurement, rule, m_protocol, *this, view) {
    connect(&m_line, &SerialControl::OnComm, this, &SerialEngine::onComm);
    connect(&m_silence, &KernelTimer::timeout, this, &SerialEngine::onSilenceOver);
}

void SerialEngine::stop() {
    m_loop.stop();
    m_silence.stop();
    m_line.close();
}

void SerialEngine::start(const SerialRun& run) {
    m_measurement.clear();
    m_protocol.use(BusFrames(run));
    m_silenceNs = run.isBus() && run.protocol == SerialProtocol::ModbusRtu
                      ? static_cast<std::uint64_t>(
                            RtuSilenceSeconds(run.baud, run.framing.bitsPerCharacter()) * 1e9)
                      : 0;
    m_threshold = static_cast<std::int16_t>(m_rule.receiveThreshold(m_protocol));
    m_line.setRThreshold(m_threshold);
    m_view.showMessage(PleaseWaitText);
    const QString name = run.portName.isEmpty()
                             ? run.device
                             : QStringLiteral("%1 (%2)").arg(run.portName, run.device);
    SerialLineSettings settings;
    settings.baud = run.baud;
    settings.dataBits = run.framing.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8;
    settings.parity = run.framing.parity == SerialParity::Even  ? QSerialPort::EvenParity
                      : run.framing.parity == SerialParity::Odd ? QSerialPort::OddParity
                                                                : QSerialPort::NoParity;
    settings.stopBits = run.framing.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
    settings.keepLatency = run.keepLatency;
    settings.rs485 = run.rs485;
    if (!m_line.open(name, run.device, settings)) {
        m_view.runEnded(RunEnd::failure(RunEnd::Kind::NotOpened, m_line.openError()));
        return;
    }
    m_loop.begin();
}

void SerialEngine::onComm() {
    if (!m_loop.running())
        return;
    if (m_line.CommEvent() == SerialControl::comEvReceive &&
        m_line.InBufferCount() >= m_threshold) {
        m_loop.received(m_line.Input());
        return;
    }
    m_loop.fail(RunEnd::Kind::Failed, QStringLiteral("Unknown error"), m_line.CommEvent(),
                SerialControl::eventText(m_line.CommEvent()));
}

void SerialEngine::sendRequest(QByteArrayView request) {
    if (m_silenceNs == 0) {
        m_line.Output(request);
        return;
    }
    m_held = request;
    m_silence.startNs(m_silenceNs);
}

void SerialEngine::onSilenceOver() {
    if (!m_loop.running())
        return;
    m_rule.requestGoesOut();
    m_line.Output(m_held);
}

void SerialEngine::discardInput() {
    m_line.Input();
}

void SerialEngine::closeLine() {
    m_silence.stop();
    m_line.close();
}
