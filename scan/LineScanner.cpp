// SPDX-License-Identifier: GPL-3.0-or-later
#include "LineScanner.h"

#include "platform/SerialControl.h"
#include "platform/TickCounter.h"
#include "serial/LineLimit.h"

namespace {

// Any data bit count other than 7 is opened as 8, any stop bit count other than 2 as one, and a
// parity that is neither even nor odd as none.
SerialLineSettings lineSettings(std::int32_t baud, const SerialFraming& framing,
                                const SerialScan& scan) {
    SerialLineSettings settings;
    settings.baud = baud;
    settings.dataBits = framing.dataBits == 7 ? QSerialPort::Data7 : QSerialPort::Data8;
    settings.parity = framing.parity == SerialParity::Even  ? QSerialPort::EvenParity
                      : framing.parity == SerialParity::Odd ? QSerialPort::OddParity
                                                            : QSerialPort::NoParity;
    settings.stopBits = framing.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
    settings.keepLatency = scan.keepLatency;
    settings.rs485 = scan.rs485;
    return settings;
}

// The fraction of a nanosecond is cut off. At 9600 baud with 10 bits a character, 3.5 * 10 / 9600
// s gives 3645833 ns; above 19200 baud it is 1750000 ns whatever the framing.
std::uint64_t silenceNs(std::int32_t baud, const SerialFraming& framing) {
    return static_cast<std::uint64_t>(RtuSilenceSeconds(baud, framing.bitsPerCharacter()) * 1e9);
}

} // namespace

LineScanner::LineScanner(SerialControl& line, NanoClock& clock, ScanView& view, QObject* parent)
    : QObject(parent), m_line(line), m_clock(clock), m_view(view) {
    connect(&m_line, &SerialControl::OnComm, this, &LineScanner::onComm);
    connect(&m_timer, &KernelTimer::timeout, this, &LineScanner::onTimer);
    m_received.reserve(512);
}

// The bits are multiplied up to nanoseconds before the division, so that integer arithmetic loses
// less than one nanosecond; `baud` must not be zero. An ASCII request of 5 bytes and reply of 8 at
// 10 bits a character make 130 bits, at 9600 baud 13541666 ns, and with the 12 ms on top 25541666
// ns.
std::uint64_t LineScanner::DefaultTimeoutNs(const SerialFrames& frames, std::int32_t baud,
                                            const SerialFraming& framing) {
    const auto bits = static_cast<std::uint64_t>(framing.bitsPerCharacter()) *
                      static_cast<std::uint64_t>(frames.request.size() + frames.reply.size());
    std::uint64_t ns = bits * 1'000'000'000u / static_cast<std::uint64_t>(baud);
    if (frames.protocol == SerialProtocol::ModbusRtu)
        ns += 2 * silenceNs(baud, framing);
    return ns + 12'000'000u;
}

// Counts with the same 7-bit rule by which sendTry() skips tries, so the two must change together.
// With 2 speeds, one 8-bit and one 7-bit framing, both protocols and 10 units it is (20 + 10) * 2
// = 60. Settings the device refuses stay in the total, so the tries made can end below it.
std::uint64_t LineScanner::total() const {
    std::uint64_t tries = 0;
    for (const SerialFraming& framing : m_scan.framings)
        for (const SerialProtocol protocol : m_scan.protocols)
            if (framing.dataBits == 8 || protocol == SerialProtocol::Ascii)
                tries += m_scan.units.size();
    return tries * m_scan.bauds.size();
}

// All state of the previous scan is reset before openLine(), which can run straight through to
// finish() when there is nothing to try. The threshold of 1 lets onComm() see an answer grow,
// since a garbled one may never reach its full length.
void LineScanner::start(const SerialScan& scan) {
    m_scan = scan;
    m_result = ScanResult();
    m_lineIndex = 0;
    m_opened = false;
    m_running = true;
    m_startNs = m_clock.nowNs();
    m_line.setRThreshold(1);
    openLine();
}

// Framings change fastest: with 3 framings, index 4 is speed 4 / 3 = 1 and framing 4 % 3 = 1, the
// second of each. An empty list makes the product 0, so the scan finishes here before anything is
// divided by zero.
void LineScanner::openLine() {
    if (m_lineIndex >= m_scan.bauds.size() * m_scan.framings.size()) {
        finish();
        return;
    }
    m_try.baud = m_scan.bauds[m_lineIndex / m_scan.framings.size()];
    m_try.framing = m_scan.framings[m_lineIndex % m_scan.framings.size()];
    m_tryIndex = 0;
    if (!m_line.open(m_scan.device, m_scan.device,
                     lineSettings(m_try.baud, m_try.framing, m_scan))) {
        // One setting refused: the others may still be taken. A device that
        // takes none could not be used.
        m_result.refused.push_back(m_line.openError());
        // The index moves on before the call, so the recursion ends at the latest when the last
        // setting has been refused.
        ++m_lineIndex;
        openLine();
        return;
    }
    // Stays set for the rest of the scan; finish() uses it to tell a device that took some
    // settings from one that took none.
    m_opened = true;
    sendTry();
}

// Sends the request at m_tryIndex, or moves to the next line setting when the tries of this one
// are used up. It returns with the timer running, and onComm() or onTimer() carries the scan on.
void LineScanner::sendTry() {
    const std::size_t units = m_scan.units.size();
    // Units change fastest, so one protocol is put to all units before the next. With no units the
    // bound is 0 and neither the division nor the remainder below is reached.
    while (m_tryIndex < m_scan.protocols.size() * units) {
        m_try.protocol = m_scan.protocols[m_tryIndex / units];
        if (m_try.framing.dataBits == 8 || m_try.protocol == SerialProtocol::Ascii)
            break;
        // A skipped protocol is met at its first unit, so adding the unit count lands on the first
        // unit of the next protocol.
        m_tryIndex += units; // Modbus/RTU has no 7-bit framing
    }
    if (m_tryIndex >= m_scan.protocols.size() * units) {
        ++m_lineIndex;
        openLine();
        return;
    }
    m_try.unit = m_scan.units[m_tryIndex % units];
    // Told before the count goes up, so the view gets the number of tries already dealt with and
    // not the one about to be sent.
    m_view.progress(m_try, m_result.tries, total(), m_result.found.size());
    if (m_try.protocol == SerialProtocol::ModbusRtu) {
        ModbusRequest request;
        request.unit = m_try.unit;
        m_frames = ModbusRtuFrames(request);
    } else {
        m_frames = AsciiFrames(m_try.unit);
    }
    m_line.Input(); // what came after the last answer's silence is no answer to this
    // The answer's state is cleared and m_waiting set before the request is written, so that
    // whatever the line reports from then on belongs to this try.
    m_received.resize(0);
    m_lineFault = false;
    m_waiting = true;
    ++m_result.tries;
    // Taken before the write, so the response time includes the time the request itself needs on
    // the line.
    m_sentNs = m_clock.nowNs();
    m_line.Output(m_frames.request);
    // A time-out of zero or less means none was set, and one is worked out from this try's frames,
    // speed and framing.
    m_timer.startNs(m_scan.timeoutMs > 0 ? static_cast<std::uint64_t>(m_scan.timeoutMs) * 1'000'000u
                                         : DefaultTimeoutNs(m_frames, m_try.baud, m_try.framing));
}

void LineScanner::onComm() {
    if (!m_running)
        return;
    const std::int16_t event = m_line.CommEvent();
    if (event == SerialControl::comEventDeviceLost || event == SerialControl::comEventReadError ||
        event == SerialControl::comEventWriteError) {
        // The device went away (an adapter pulled out) or fails: nothing
        // more can be asked of it, and what was found stands.
        m_result.failure =
            QStringLiteral("%1: %2").arg(m_scan.device, SerialControl::eventText(event));
        finish();
        return;
    }
    // A fault does not end the try: the answer may still complete, or the time-out judges it.
    // During the silence after an answer a new fault is not recorded, and sendTry() clears the
    // flag.
    if (event != SerialControl::comEvReceive) {
        // Another fault of the line: a unit spoke at another framing.
        m_lineFault = m_waiting || m_lineFault;
        return;
    }
    // Read even when no answer is awaited, so that late bytes are taken out of the buffer and not
    // left for the next try.
    const QByteArrayView bytes = m_line.Input();
    if (!m_waiting)
        return; // the rest of an answer already judged
    m_received.append(bytes.data(), bytes.size());
    if (SerialReplyLength(m_frames, m_received) > 0)
        judge(false);
}

// One timer serves two waits, and m_waiting tells them apart: the time-out of a request, or the
// silence after an answer, which is where the scan moves to the next try.
void LineScanner::onTimer() {
    if (!m_running)
        return;
    if (m_waiting) {
        judge(true);
        return;
    }
    ++m_tryIndex;
    sendTry();
}

// Sorts the try into found, garbled or no answer. After the first two, m_tryIndex is left alone
// and the timer is started for the silence; onTimer() then advances it. Advancing it here as well
// would skip a unit.
void LineScanner::judge(bool timedOut) {
    m_waiting = false;
    m_timer.stop();
    ScanAnswer answer;
    answer.tried = m_try;
    answer.responseNs = m_clock.nowNs() - m_sentNs;
    answer.bytes = m_received.size();
    answer.lineFault = m_lineFault;
    if (!timedOut) {
        std::uint8_t code = 0;
        answer.fault = CheckSerialReply(m_frames, m_received, &code);
        if (answer.fault == ReplyFault::Exception)
            answer.exceptionCode = code;
        // An exception proves that the unit is there, so it is filed as found with its fault
        // cleared; the exception code alone still marks it.
        if (answer.fault == ReplyFault::None || answer.fault == ReplyFault::Exception) {
            answer.fault = ReplyFault::None;
            m_result.found.push_back(answer);
        } else {
            m_result.garbled.push_back(answer);
        }
    } else if (!m_received.isEmpty() || m_lineFault) {
        // Bytes that never made a whole reply are a length fault. With no bytes at all only the
        // line's own fault is known, and lineFault carries it.
        answer.fault = m_received.isEmpty() ? ReplyFault::None : ReplyFault::Length;
        m_result.garbled.push_back(answer);
    } else {
        // Nothing came during the whole time-out, so there is no answer to let run out and the
        // next request goes at once.
        ++m_tryIndex;
        sendTry();
        return;
    }
    // Something came: the line is quiet for a silence before the next request.
    m_timer.startNs(silenceNs(m_try.baud, m_try.framing));
}

// The flag is set before finish(), which reads it and hands the result to the view.
void LineScanner::interrupt() {
    if (!m_running)
        return;
    m_result.interrupted = true;
    finish();
}

// Each way a scan ends comes through here. m_running is cleared first, so that an event raised
// while the line closes is ignored.
void LineScanner::finish() {
    m_running = false;
    m_timer.stop();
    m_line.close();
    // When no setting was ever taken, the first refusal becomes the failure and leaves the list,
    // so it is not told twice: of 4 refusals, 3 remain.
    if (!m_opened && !m_result.interrupted && !m_result.refused.empty()) {
        m_result.failure = m_result.refused.front();
        m_result.refused.erase(m_result.refused.begin());
    }
    m_result.elapsedNs = m_clock.nowNs() - m_startNs;
    // Comes last, with the line closed and the figures complete. The view gets a reference to the
    // member, which the next start() resets, so it must copy what it wants to keep.
    m_view.scanEnded(m_result);
}
