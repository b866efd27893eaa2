// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineLink.h"

LineLink::LineLink(SerialControl& line, QObject* parent) : QObject(parent), m_line(line) {
    connect(&m_line, &SerialControl::OnComm, this, &LineLink::onComm);
    connect(&m_silence, &KernelTimer::timeout, this, &LineLink::onSilenceOver);
}

// Only stores the values; a line already open keeps its settings until it is opened again.
void LineLink::use(const QString& name, const QString& device, const SerialLineSettings& settings,
                   std::int16_t threshold, std::uint64_t silenceNs) {
    m_name = name;
    m_device = device;
    m_settings = settings;
    m_threshold = threshold;
    m_silenceNs = silenceNs;
}

// Must come before open(), which reports through m_events without checking it. Only the address is
// kept, so `events` has to outlive its use here.
void LineLink::attach(LinkEvents& events, std::size_t index) {
    m_events = &events;
    m_index = index;
}

void LineLink::open() {
    m_line.setRThreshold(m_threshold);
    if (!m_line.open(m_name, m_device, m_settings)) {
        m_events->linkLost(m_index, RunEnd::failure(RunEnd::Kind::NotOpened, m_line.openError()));
        return;
    }
    // Set before the run is told, so that a request sent from within linkOpened() finds the link
    // open when its silence is over.
    m_open = true;
    m_events->linkOpened(m_index);
}

// Stopping the timer drops a request still held back, so nothing is written after the close.
void LineLink::close() {
    m_open = false;
    m_silence.stop();
    m_line.close();
}

void LineLink::onComm() {
    if (!m_open || !m_events)
        return;
    if (m_line.CommEvent() == SerialControl::comEvReceive &&
        m_line.InBufferCount() >= m_threshold) {
        m_events->linkReceived(m_index, m_line.Input());
        return;
    }
    RunEnd failure = RunEnd::failure(RunEnd::Kind::Failed, QStringLiteral("Unknown error"));
    failure.code = m_line.CommEvent();
    failure.reason = SerialControl::eventText(m_line.CommEvent());
    m_events->linkLost(m_index, failure);
}

void LineLink::send(QByteArrayView bytes) {
    // Without a silence the request goes out at once and linkSent() is not called; that call
    // belongs to the delayed path alone.
    if (m_silenceNs == 0) {
        m_line.Output(bytes);
        return;
    }
    // Only a view is held, so the caller's bytes must stay alive and unchanged until the timer
    // fires.
    m_held = bytes;
    m_silence.startNs(m_silenceNs);
}

void LineLink::onSilenceOver() {
    if (!m_open)
        return;
    m_line.Output(m_held);
    m_events->linkSent(m_index);
}

void LineLink::discardInput() {
    m_line.Input();
}
