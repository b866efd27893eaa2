// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "measure/RunLink.h"
#include "platform/KernelTimer.h"
#include "platform/SerialControl.h"

#include <QObject>
#include <QString>
#include <cstdint>

// A serial line as a run's link: opened with the device and settings it is
// given, it tells the bytes that came once so many are waiting (the
// receive threshold), and any other event of the line as a loss. On a
// Modbus/RTU bus each request waits out the silence that ends the frame
// before it (the reply just taken, or a time-out's), so that every unit on
// the line knows a new frame begins; the run is told when it went out.
class LineLink final : public QObject, public RunLink {
    Q_OBJECT
public:
    explicit LineLink(SerialControl& line, QObject* parent = nullptr);

    // What the next open() opens, and how.
    void use(const QString& name, const QString& device, const SerialLineSettings& settings,
             std::int16_t threshold, std::uint64_t silenceNs);

    void attach(LinkEvents& events, std::size_t index) override;
    void open() override;
    void close() override;
    qint64 bytesWaiting() const override { return 0; }
    void send(QByteArrayView bytes) override;
    void discardInput() override;

private:
    void onComm();
    void onSilenceOver();

    SerialControl& m_line;
    LinkEvents* m_events = nullptr;
    std::size_t m_index = 0;
    QString m_name;
    QString m_device;
    SerialLineSettings m_settings;
    std::int16_t m_threshold = 1;  // the receive event's
    std::uint64_t m_silenceNs = 0; // kept before each request; 0: none
    KernelTimer m_silence;
    QByteArrayView m_held; // the request that waits for the silence to pass
    bool m_open = false;
};
