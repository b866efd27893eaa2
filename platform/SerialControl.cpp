// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialControl.h"

#include <QMetaObject>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

QString SerialLineSettings::text() const {
    char parityLetter = 'n';
    switch (parity) {
    case QSerialPort::EvenParity:
        parityLetter = 'e';
        break;
    case QSerialPort::OddParity:
        parityLetter = 'o';
        break;
    case QSerialPort::MarkParity:
        parityLetter = 'm';
        break;
    case QSerialPort::SpaceParity:
        parityLetter = 's';
        break;
    default:
        break;
    }
    const char* stop = stopBits == QSerialPort::TwoStop          ? "2"
                       : stopBits == QSerialPort::OneAndHalfStop ? "1.5"
                                                                 : "1";
    return QStringLiteral("%1,%2,%3,%4")
        .arg(baud)
        .arg(QLatin1Char(parityLetter))
        .arg(int(dataBits))
        .arg(QLatin1String(stop));
}

SerialPortDevice::SerialPortDevice(QObject* parent) : SerialDevice(parent) {
    // A bounded receive buffer is one block the port keeps from read to
    // read; an unbounded one takes and frees a large block for every reply.
    // A reply is a few bytes; what piles up beyond the bound waits in the
    // device until the control takes the buffer.
    m_port.setReadBufferSize(SerialControl::receiveCapacity);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialPortDevice::onError);
}

QString SerialPortDevice::describeOpenFailure(const QString& name, const QString& path) const {
    QString text = QStringLiteral("%1 could not be opened: %2.").arg(name, m_port.errorString());
    if (m_port.error() == QSerialPort::PermissionError) {
        struct stat st {};
        const QByteArray local = path.toLocal8Bit();
        if (::stat(local.constData(), &st) == 0) {
            if (const group* g = ::getgrgid(st.st_gid))
                text += QStringLiteral(" Your user needs to be in the group \"%1\", which owns "
                                       "the device.")
                            .arg(QString::fromLocal8Bit(g->gr_name));
        }
    }
    return text;
}

namespace {

// Which of `settings` the line's termios does not hold after they were
// set: some drivers take a setting without keeping it (a pseudo-terminal
// drops parity), and a line left so by an earlier open must not pass for
// one that has it. Nothing when all are kept.
const char* settingNotKept(int fd, const SerialLineSettings& settings) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return nullptr; // nothing to compare with: as set
    const bool parity = settings.parity != QSerialPort::NoParity;
    if (bool(tio.c_cflag & PARENB) != parity ||
        (parity && bool(tio.c_cflag & PARODD) != (settings.parity == QSerialPort::OddParity)))
        return "the parity";
    if ((tio.c_cflag & CSIZE) != (settings.dataBits == QSerialPort::Data7 ? CS7 : CS8))
        return "the data bits";
    if (bool(tio.c_cflag & CSTOPB) != (settings.stopBits == QSerialPort::TwoStop))
        return "the stop bits";
    return nullptr;
}

} // namespace

bool SerialPortDevice::open(const QString& name, const QString& path,
                            const SerialLineSettings& settings, QString& failure) {
    m_port.setPortName(path);
    if (!m_port.open(QIODevice::ReadWrite)) {
        failure = describeOpenFailure(name, path);
        m_port.clearError();
        return false;
    }
    // Each setting in turn, so that the user learns which one the device
    // does not take (a pseudo-terminal takes no parity and no 7 bits).
    const char* refused = !m_port.setBaudRate(settings.baud)                   ? "the speed"
                          : !m_port.setParity(settings.parity)                 ? "the parity"
                          : !m_port.setDataBits(settings.dataBits)             ? "the data bits"
                          : !m_port.setStopBits(settings.stopBits)             ? "the stop bits"
                          : !m_port.setFlowControl(QSerialPort::NoFlowControl) ? "no flow control"
                                                                               : nullptr;
    if (!refused && m_port.handle() >= 0) {
        refused = settingNotKept(static_cast<int>(m_port.handle()), settings);
        m_port.clearError();
    }
    if (refused) {
        const QString reason = m_port.error() == QSerialPort::NoError
                                   ? QStringLiteral("the device does not take them")
                                   : m_port.errorString();
        failure = QStringLiteral("%1 refused %2 of the settings \"%3\": %4.")
                      .arg(name, QLatin1String(refused), settings.text(), reason);
        m_port.close();
        m_port.clearError();
        return false;
    }
    m_port.clear(QSerialPort::AllDirections);
    // A USB adapter would otherwise hold each reply for its latency timer
    // (16 ms by default): a cap of about 62 exchanges a second.
    const int fd = static_cast<int>(m_port.handle());
    m_latency = settings.keepLatency ? LatencyRequest{} : m_lowLatency.request(fd);
    if (settings.rs485) {
        if (const auto refused = m_rs485.request(fd, *settings.rs485)) {
            failure = QStringLiteral("%1 does not take the RS-485 mode asked for: %2.")
                          .arg(name, *refused);
            close();
            return false;
        }
    }
    m_rs485State = ReadRs485State(fd);
    return true;
}

void SerialPortDevice::close() {
    if (m_port.isOpen()) {
        m_rs485.restore(static_cast<int>(m_port.handle()));
        m_lowLatency.restore(static_cast<int>(m_port.handle()));
    }
    m_port.close();
}

void SerialPortDevice::send(QByteArrayView bytes) {
    qint64 sent = 0;
    if (m_port.bytesToWrite() == 0) {
        const ssize_t n = ::write(static_cast<int>(m_port.handle()), bytes.data(),
                                  static_cast<std::size_t>(bytes.size()));
        if (n == bytes.size())
            return;
        // On a hard error the port's own write meets it again and reports it.
        sent = std::max<ssize_t>(n, 0);
    }
    m_port.write(bytes.data() + sent, bytes.size() - sent);
}

void SerialPortDevice::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || !m_port.isOpen())
        return;
    std::int16_t code = SerialControl::comEventOtherError;
    switch (error) {
    case QSerialPort::ResourceError:
        code = SerialControl::comEventDeviceLost;
        break;
    case QSerialPort::ReadError:
        code = SerialControl::comEventReadError;
        break;
    case QSerialPort::WriteError:
        code = SerialControl::comEventWriteError;
        break;
    default:
        break;
    }
    m_port.clearError();
    // Raised from the event loop, not from inside the port's own error
    // report, so that a handler may close the port.
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            if (m_port.isOpen())
                emit lineFault(code);
        },
        Qt::QueuedConnection);
}

QString SerialControl::eventText(std::int16_t code) {
    switch (code) {
    case comEventDeviceLost:
        return QStringLiteral("the serial device went away or hung up");
    case comEventReadError:
        return QStringLiteral("reading from the serial line failed");
    case comEventWriteError:
        return QStringLiteral("writing to the serial line failed");
    default:
        return QStringLiteral("the serial line failed");
    }
}

SerialControl::SerialControl(std::unique_ptr<SerialDevice> device, WireTap& tap, QObject* parent)
    : QObject(parent), m_device(std::move(device)), m_tap(tap) {
    m_input.reserve(256);
    connect(&m_device->io(), &QIODevice::readyRead, this, &SerialControl::onReadyRead);
    connect(m_device.get(), &SerialDevice::lineFault, this, &SerialControl::raise);
}

SerialControl::~SerialControl() {
    m_device->close();
}

bool SerialControl::open(const QString& name, const QString& path,
                         const SerialLineSettings& settings) {
    m_device->close();
    m_openError.clear();
    m_event = 0;
    return m_device->open(name, path, settings, m_openError);
}

void SerialControl::close() {
    m_device->close();
}

void SerialControl::Output(QByteArrayView bytes) {
    if (m_device->io().isOpen()) {
        m_device->send(bytes);
        m_tap.sent(0, bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
}

std::int16_t SerialControl::InBufferCount() const {
    const qint64 n = m_device->io().bytesAvailable();
    return static_cast<std::int16_t>(std::min<qint64>(n, 32767));
}

QByteArrayView SerialControl::Input() {
    QIODevice& line = m_device->io();
    const qint64 n = line.bytesAvailable();
    m_input.resize(n);
    const qint64 got = line.read(m_input.data(), n);
    m_input.resize(std::max<qint64>(got, 0));
    if (!m_input.isEmpty())
        m_tap.received(0, m_input.constData(), static_cast<std::size_t>(m_input.size()));
    return m_input;
}

void SerialControl::raise(std::int16_t code) {
    m_event = code;
    emit OnComm();
}

void SerialControl::onReadyRead() {
    const QIODevice& line = m_device->io();
    if (line.isOpen() && m_threshold > 0 && line.bytesAvailable() >= m_threshold)
        raise(comEvReceive);
}
