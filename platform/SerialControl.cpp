#include "SerialControl.h"

#include <QMetaObject>
#include <grp.h>
#include <sys/stat.h>

QString SerialPortMap::device(std::int16_t port) const {
    switch (port) {
    case 1:
        return com1;
    case 2:
        return com2;
    default:
        return QString();
    }
}

std::optional<SerialLineSettings> ParseSerialSettings(const QString& settings) {
    const QStringList parts = settings.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    SerialLineSettings s;
    bool ok = false;
    s.baud = parts[0].trimmed().toInt(&ok);
    if (!ok || s.baud <= 0)
        return std::nullopt;
    const QString parity = parts[1].trimmed().toLower();
    if (parity == QLatin1String("n"))
        s.parity = QSerialPort::NoParity;
    else if (parity == QLatin1String("e"))
        s.parity = QSerialPort::EvenParity;
    else if (parity == QLatin1String("o"))
        s.parity = QSerialPort::OddParity;
    else if (parity == QLatin1String("m"))
        s.parity = QSerialPort::MarkParity;
    else if (parity == QLatin1String("s"))
        s.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;
    const int data = parts[2].trimmed().toInt(&ok);
    if (!ok || data < 5 || data > 8)
        return std::nullopt;
    s.dataBits = static_cast<QSerialPort::DataBits>(data);
    const QString stop = parts[3].trimmed();
    if (stop == QLatin1String("1"))
        s.stopBits = QSerialPort::OneStop;
    else if (stop == QLatin1String("1.5"))
        s.stopBits = QSerialPort::OneAndHalfStop;
    else if (stop == QLatin1String("2"))
        s.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;
    return s;
}

SerialControl::SerialControl(SerialPortMap ports, QObject* parent)
    : QObject(parent), m_ports(std::move(ports)) {
    m_input.reserve(256);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialControl::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialControl::onError);
}

SerialControl::~SerialControl() {
    m_line->close();
}

void SerialControl::attachLine(QIODevice* line) {
    m_line->close();
    m_line = line;
    connect(line, &QIODevice::readyRead, this, &SerialControl::onReadyRead);
}

QString SerialControl::describeOpenFailure(const QString& device) const {
    QString text = QStringLiteral("COM%1 (%2) could not be opened: %3.")
                       .arg(m_commPort)
                       .arg(device, m_port.errorString());
    if (m_port.error() == QSerialPort::PermissionError) {
        struct stat st {};
        const QByteArray path = device.toLocal8Bit();
        if (::stat(path.constData(), &st) == 0) {
            if (const group* g = ::getgrgid(st.st_gid))
                text += QStringLiteral(" Your user needs to be in the group \"%1\", which owns "
                                       "the device.")
                            .arg(QString::fromLocal8Bit(g->gr_name));
        }
    }
    return text;
}

bool SerialControl::setPortOpen(bool open) {
    if (!open) {
        m_line->close();
        return true;
    }
    if (m_line->isOpen())
        return true;
    if (m_line != &m_port) {
        m_event = 0;
        return m_line->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    m_openError.clear();
    const QString device = m_ports.device(m_commPort);
    if (device.isEmpty()) {
        m_openError = QStringLiteral("COM%1 is not a serial port of this program.").arg(m_commPort);
        return false;
    }
    const auto settings = ParseSerialSettings(m_settings);
    if (!settings) {
        m_openError = QStringLiteral("COM%1 (%2) could not be opened: the settings \"%3\" are not "
                                     "valid.")
                          .arg(m_commPort)
                          .arg(device, m_settings);
        return false;
    }
    m_port.setPortName(device);
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_openError = describeOpenFailure(device);
        m_port.clearError();
        return false;
    }
    if (!m_port.setBaudRate(settings->baud) || !m_port.setParity(settings->parity) ||
        !m_port.setDataBits(settings->dataBits) || !m_port.setStopBits(settings->stopBits) ||
        !m_port.setFlowControl(QSerialPort::NoFlowControl)) {
        m_openError = QStringLiteral("COM%1 (%2) refused the settings \"%3\": %4.")
                          .arg(m_commPort)
                          .arg(device, m_settings, m_port.errorString());
        m_port.close();
        m_port.clearError();
        return false;
    }
    m_port.clear(QSerialPort::AllDirections);
    m_event = 0;
    return true;
}

void SerialControl::Output(QByteArrayView bytes) {
    if (!m_line->isOpen())
        return;
    m_line->write(bytes.data(), bytes.size());
    // A write only queues until control returns to the event loop; hand the
    // bytes to the line now.
    if (m_line == &m_port)
        m_port.flush();
}

std::int16_t SerialControl::InBufferCount() const {
    const qint64 n = m_line->bytesAvailable();
    return static_cast<std::int16_t>(std::min<qint64>(n, 32767));
}

QByteArrayView SerialControl::Input() {
    const qint64 n = m_line->bytesAvailable();
    m_input.resize(n);
    const qint64 got = m_line->read(m_input.data(), n);
    m_input.resize(std::max<qint64>(got, 0));
    return m_input;
}

void SerialControl::raise(std::int16_t code) {
    m_event = code;
    emit OnComm();
}

void SerialControl::onReadyRead() {
    if (m_line->isOpen() && m_threshold > 0 && m_line->bytesAvailable() >= m_threshold)
        raise(comEvReceive);
}

void SerialControl::onError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || !m_port.isOpen())
        return;
    std::int16_t code = comEventOtherError;
    switch (error) {
    case QSerialPort::ResourceError:
        code = comEventDeviceLost;
        break;
    case QSerialPort::ReadError:
        code = comEventReadError;
        break;
    case QSerialPort::WriteError:
        code = comEventWriteError;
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
                raise(code);
        },
        Qt::QueuedConnection);
}
