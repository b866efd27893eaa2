// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ScanResult.h"
#include "platform/KernelTimer.h"
#include "serial/SerialFrames.h"
#include "settings/ScanSettings.h"

#include <QByteArray>
#include <QObject>
#include <cstdint>

class NanoClock;
class SerialControl;

// Scans a serial line: opens it at each speed and framing in turn, and at
// each sends every unit one request of each protocol, waiting for its
// answer up to the time-out. A whole reply that reads well (a Modbus
// exception included) is a unit found; bytes that came and do not read
// well, or a fault the line reported meanwhile, are a garbled answer.
// After anything came, the line's silence passes before the next request,
// so that no unit takes the rest of one answer for the next request. A
// speed or framing the device does not take is passed over and noted.
class LineScanner final : public QObject {
    Q_OBJECT
public:
    LineScanner(SerialControl& line, NanoClock& clock, ScanView& view, QObject* parent = nullptr);

    void start(const SerialScan& scan);
    // Ends the scan now with what it found so far.
    void interrupt();

    // How long a unit is given to answer `frames` at `baud` and `framing`
    // when the scan sets no time-out: the line's time for the request and
    // its reply, with the silences, and 12 ms for the module.
    static std::uint64_t DefaultTimeoutNs(const SerialFrames& frames, std::int32_t baud,
                                          const SerialFraming& framing);

private:
    void openLine();
    void sendTry();
    void onComm();
    void onTimer();
    void judge(bool timedOut);
    void finish();
    std::uint64_t total() const;

    SerialControl& m_line;
    NanoClock& m_clock;
    ScanView& m_view;
    KernelTimer m_timer;
    SerialScan m_scan;
    ScanResult m_result;
    std::size_t m_lineIndex = 0; // speed and framing: baud * framings + framing
    std::size_t m_tryIndex = 0;  // protocol and unit: protocol * units + unit
    ScanTry m_try;
    SerialFrames m_frames;
    QByteArray m_received;
    bool m_lineFault = false; // the line reported a fault during the try
    bool m_waiting = false;   // for an answer; else for the silence after one
    bool m_running = false;
    bool m_opened = false; // the device took one setting at least
    std::uint64_t m_startNs = 0;
    std::uint64_t m_sentNs = 0;
};
