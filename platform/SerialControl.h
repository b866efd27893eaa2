// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "LowLatencyFlag.h"
#include "Rs485Mode.h"
#include "WireTap.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

// The settings of a serial line.
struct SerialLineSettings {
    std::int32_t baud = 9600;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    // Makes no low-latency request: the device keeps its own setting. Else
    // the kernel is asked to hand received bytes on at once while the line
    // is open (see LowLatencyFlag).
    bool keepLatency = false;
    // Asks the kernel's RS-485 mode for the line while it is open; a line
    // that does not take it is not opened.
    std::optional<Rs485Request> rs485;

    // As the user reads settings: "9600,n,8,1".
    QString text() const;
};

// What a serial control reads and writes: a device opened with line
// settings. Line faults are reported with the control's event codes.
class SerialDevice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QIODevice& io() = 0;
    // Opens `path` with `settings`. On failure returns false with the reason
    // in `failure`, a sentence for the user about `name` (how the user
    // knows the port).
    virtual bool open(const QString& name, const QString& path, const SerialLineSettings& settings,
                      QString& failure) = 0;
    virtual void close() = 0;
    // Writes the bytes to the line, at once as far as it takes them.
    virtual void send(QByteArrayView bytes) = 0;
    // What became of the low-latency request of the last open.
    virtual LatencyRequest latencyRequest() const { return {}; }
    // The line's RS-485 state once it was open, as the kernel told it.
    virtual Rs485State rs485State() const { return {}; }

signals:
    void lineFault(std::int16_t code);
};

// The system's serial devices, through QSerialPort: 8-bit raw lines, no
// flow control.
class SerialPortDevice final : public SerialDevice {
    Q_OBJECT
public:
    explicit SerialPortDevice(QObject* parent = nullptr);
    QIODevice& io() override { return m_port; }
    bool open(const QString& name, const QString& path, const SerialLineSettings& settings,
              QString& failure) override;
    void close() override;
    // Straight to the device when nothing waits to be written; what it does
    // not take goes through the port's own buffer, which then sends it when
    // the line can take more.
    void send(QByteArrayView bytes) override;
    LatencyRequest latencyRequest() const override { return m_latency; }
    Rs485State rs485State() const override { return m_rs485State; }

private:
    void onError(QSerialPort::SerialPortError error);
    QString describeOpenFailure(const QString& name, const QString& path) const;

    QSerialPort m_port;
    LowLatencyFlag m_lowLatency;
    LatencyRequest m_latency;
    Rs485Mode m_rs485;
    Rs485State m_rs485State;
};

// A serial communications control in the manner the serial test expects:
// a receive event (code 2) raised once at least RThreshold bytes are
// waiting, a waiting count of every received byte and a read that empties
// the receive buffer. Line faults raise the event with an error code.
class SerialControl final : public QObject {
    Q_OBJECT
public:
    // CommEvent codes.
    static constexpr std::int16_t comEvReceive = 2;
    static constexpr std::int16_t comEventDeviceLost = 1012; // device gone, e.g. unplugged
    static constexpr std::int16_t comEventReadError = 1013;
    static constexpr std::int16_t comEventWriteError = 1014;
    static constexpr std::int16_t comEventOtherError = 1099;

    // What an event code other than a receive says, in words.
    static QString eventText(std::int16_t code);

    // `tap` is told each write, and each read as Input() takes it.
    explicit SerialControl(
        std::unique_ptr<SerialDevice> device = std::make_unique<SerialPortDevice>(),
        WireTap& tap = NoWireTap::instance(), QObject* parent = nullptr);
    ~SerialControl() override;

    void setRThreshold(std::int16_t threshold) { m_threshold = threshold; }

    // Opens the device at `path` (closing what was open) with `settings`.
    // Returns false when it cannot be opened or refuses the settings;
    // openError() then says why in words for the user, naming the port as
    // `name`. No event arrives once the port is closed.
    bool open(const QString& name, const QString& path, const SerialLineSettings& settings);
    void close();
    const QString& openError() const { return m_openError; }
    // What became of the low-latency request when the line was opened.
    LatencyRequest latencyRequest() const { return m_device->latencyRequest(); }
    // The line's RS-485 state when it was opened.
    Rs485State rs485State() const { return m_device->rs485State(); }

    // Writes the bytes and hands them to the line at once.
    void Output(QByteArrayView bytes);
    // Bytes waiting in the receive buffer, at most 32767.
    std::int16_t InBufferCount() const;
    // Code of the event being raised.
    std::int16_t CommEvent() const { return m_event; }
    // All waiting input, removed from the receive buffer. The view stays
    // valid until the next call.
    QByteArrayView Input();

    // What the receive buffer holds at most; more waits in the device.
    static constexpr qsizetype receiveCapacity = 4096;

signals:
    void OnComm();

private:
    void onReadyRead();
    void raise(std::int16_t code);

    std::unique_ptr<SerialDevice> m_device;
    WireTap& m_tap;
    std::int16_t m_threshold = 0;
    std::int16_t m_event = 0;
    QString m_openError;
    QByteArray m_input;
};
