// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialEngine.h"

#include "LineLimit.h"
#include "measure/ReplyRule.h"
#include "measure/RunView.h"
#include "platform/SerialControl.h"
#include "settings/Constants.h"

// Members are built in the order the class declares them, so m_link and m_protocol exist before
// m_requests takes references to them. Keep that order in the header.
SerialEngine::SerialEngine(SerialControl& line, Measurement& measurement, ReplyRule& rule,
                           RunView& view, QObject* parent)
    : QObject(parent), m_line(line), m_view(view), m_rule(rule), m_link(line),
      m_requests(m_protocol, rule, m_link), m_run(measurement, rule, view) {}

// The run is ended before the line is closed under it.
void SerialEngine::stop() {
    m_run.stop();
    m_line.close();
}

void SerialEngine::start(const SerialRun& run) {
    // Comes first, because the receive threshold and the number of parts below are both read from
    // m_protocol.
    m_protocol.use(BusFrames(run));
    // Zero makes the link send at once. Only a Modbus/RTU bus gets a silence, for example 3645833
    // ns at 9600 baud with 10 bits a character.
    const std::uint64_t silenceNs =
        run.isBus() && run.protocol == SerialProtocol::ModbusRtu
            ? static_cast<std::uint64_t>(
                  RtuSilenceSeconds(run.baud, run.framing.bitsPerCharacter()) * 1e9)
            : 0;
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
    m_link.use(name, run.device, settings,
               static_cast<std::int16_t>(m_rule.receiveThreshold(m_protocol)), silenceNs);
    PartsPlan plan;
    // Widened to 64 bits before the multiplication: 5000 ms is 5000000000 ns, more than 32 bits
    // hold.
    plan.timeoutNs = static_cast<std::uint64_t>(m_rule.timeoutMs()) * 1'000'000;
    // One device stands for the whole line, with a part for each unit polled.
    m_devices.assign(1, RunDevice{0, m_protocol.parts(), std::nullopt});
    m_run.start(plan, m_devices, {PartsLink{&m_link, &m_requests, 0}});
}
