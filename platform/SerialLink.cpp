// SPDX-License-Identifier: GPL-3.0-or-later
#include "SerialLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

QString readLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readLine(256)).trimmed();
}

} // namespace

std::optional<double> SerialLinkFacts::latencyCapPerSecond() const {
    if (!latencyTimerMs || *latencyTimerMs <= 0)
        return std::nullopt;
    return 1000.0 / *latencyTimerMs;
}

SerialLinkFacts ReadSerialLinkFacts(const QString& device, const QString& sysRoot) {
    SerialLinkFacts facts;
    facts.device = device;
    // A link such as /dev/serial/by-id/... names the device it points to.
    const QString real = QFileInfo(device).canonicalFilePath();
    const QString path = real.isEmpty() ? device : real;
    facts.ttyName = QFileInfo(path).fileName();
    // As the system names a terminal: its path below /dev ("pts/1").
    facts.systemName = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : facts.ttyName;
    const QString ttyDir = sysRoot + QStringLiteral("/class/tty/") + facts.ttyName;
    const QString deviceDir = QFileInfo(ttyDir + QStringLiteral("/device")).canonicalFilePath();
    if (facts.ttyName.isEmpty() || deviceDir.isEmpty())
        return facts;
    facts.hasDeviceLink = true;
    // Newer kernels put a port and a controller of their serial core
    // between the tty and the UART; the driver that tells is the UART's.
    QString driverOf = deviceDir;
    while (QFileInfo(QFileInfo(driverOf + QStringLiteral("/subsystem")).canonicalFilePath())
               .fileName() == QLatin1String("serial-base"))
        driverOf = QFileInfo(driverOf).path();
    const QString driver = QFileInfo(driverOf + QStringLiteral("/driver")).canonicalFilePath();
    if (!driver.isEmpty())
        facts.driver = QFileInfo(driver).fileName();
    const QString timer = deviceDir + QStringLiteral("/latency_timer");
    bool ok = false;
    const int ms = readLine(timer).toInt(&ok);
    if (ok) {
        facts.latencyTimerMs = ms;
        facts.latencyTimerPath = timer;
    }
    // The USB device: the nearest parent that has ids, within the tree.
    const QString root = QFileInfo(sysRoot).canonicalFilePath();
    for (QDir dir(deviceDir);
         dir.cdUp() && dir.absolutePath().startsWith(root) && dir.absolutePath() != root;) {
        const QString vendor = readLine(dir.filePath(QStringLiteral("idVendor")));
        if (vendor.isEmpty())
            continue;
        facts.usbVendorId = vendor;
        facts.usbProductId = readLine(dir.filePath(QStringLiteral("idProduct")));
        facts.product = readLine(dir.filePath(QStringLiteral("product")));
        facts.manufacturer = readLine(dir.filePath(QStringLiteral("manufacturer")));
        break;
    }
    return facts;
}

bool IsPseudoTerminal(const QString& device) {
    struct stat info {};
    if (::stat(QFile::encodeName(device).constData(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    // The Unix 98 pseudo-terminals' ends, /dev/pts/N: majors 136 to 143.
    const unsigned int number = major(info.st_rdev);
    return number >= 136 && number <= 143;
}
