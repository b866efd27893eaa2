#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <cstdint>

// Which system device each serial port number stands for.
struct SerialPortMap {
    QString com1 = QStringLiteral("/dev/ttyS0");
    QString com2 = QStringLiteral("/dev/ttyS1");
    QString device(std::int16_t port) const;
};

// A serial communications control in the manner the serial test expects:
// port number and "speed,parity,data,stop" settings set while closed, a
// receive event (code 2) raised once at least RThreshold bytes are
// waiting, a waiting count of every received byte and a read that empties
// the receive buffer. Line faults raise the event with an error code.
class SerialControl final : public QObject {
    Q_OBJECT
public:
    // CommEvent codes.
    static constexpr std::int16_t comEvReceive = 2;
    static constexpr std::int16_t comEventBreak = 1001;
    static constexpr std::int16_t comEventFrame = 1004;
    static constexpr std::int16_t comEventRxParity = 1009;
    static constexpr std::int16_t comEventDeviceLost = 1012; // device gone, e.g. unplugged
    static constexpr std::int16_t comEventReadError = 1013;
    static constexpr std::int16_t comEventWriteError = 1014;
    static constexpr std::int16_t comEventOtherError = 1099;

    explicit SerialControl(SerialPortMap ports = {}, QObject* parent = nullptr);
    ~SerialControl() override;

    void setPortMap(const SerialPortMap& ports) { m_ports = ports; }
    // Uses `line` in place of the serial device from now on (for tests and
    // fuzzing): opening the port opens it, the settings are not applied.
    void attachLine(QIODevice* line);
    const SerialPortMap& portMap() const { return m_ports; }

    void setCommPort(std::int16_t port) { m_commPort = port; }
    std::int16_t CommPort() const { return m_commPort; }
    void setSettings(const QString& settings) { m_settings = settings; }
    const QString& Settings() const { return m_settings; }
    void setRThreshold(std::int16_t threshold) { m_threshold = threshold; }
    std::int16_t RThreshold() const { return m_threshold; }
    void setInputMode(std::int16_t mode) { m_inputMode = mode; }
    std::int16_t InputMode() const { return m_inputMode; }

    // Opens (true) or closes (false) the port. Opening returns false when the
    // device cannot be opened or refuses the settings; openError() then says
    // why in words for the user. No event arrives once the port is closed.
    bool setPortOpen(bool open);
    bool PortOpen() const { return m_line->isOpen(); }
    const QString& openError() const { return m_openError; }

    // Writes the bytes and hands them to the line at once.
    void Output(QByteArrayView bytes);
    // Bytes waiting in the receive buffer, at most 32767.
    std::int16_t InBufferCount() const;
    // Code of the event being raised.
    std::int16_t CommEvent() const { return m_event; }
    // All waiting input, removed from the receive buffer. The view stays
    // valid until the next call.
    QByteArrayView Input();

signals:
    void OnComm();

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);
    void raise(std::int16_t code);
    QString describeOpenFailure(const QString& device) const;

    SerialPortMap m_ports;
    QSerialPort m_port;
    QIODevice* m_line = &m_port;
    std::int16_t m_commPort = 1;
    QString m_settings = QStringLiteral("9600,n,8,1");
    std::int16_t m_threshold = 0;
    std::int16_t m_inputMode = 0;
    std::int16_t m_event = 0;
    QString m_openError;
    QByteArray m_input;
};

// Line settings read from "9600,n,8,1". Empty when the text is malformed.
struct SerialLineSettings {
    qint32 baud = 9600;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};
std::optional<SerialLineSettings> ParseSerialSettings(const QString& settings);
