// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// An imitation of the sysfs tree a serial device hangs in, in a temporary
// folder: directories, attribute files and the links between them.
class SysfsTree {
public:
    QString root() const { return m_dir.path(); }

    // Writes an attribute file (and the folders it is in).
    void file(const QString& path, const QByteArray& content) {
        const QString full = root() + QLatin1Char('/') + path;
        QDir().mkpath(QFileInfo(full).path());
        QFile f(full);
        f.open(QIODevice::WriteOnly);
        f.write(content + '\n');
    }

    // Makes `path` a link to `target` (both within the tree).
    void link(const QString& path, const QString& target) {
        const QString full = root() + QLatin1Char('/') + path;
        QDir().mkpath(QFileInfo(full).path());
        QDir().mkpath(root() + QLatin1Char('/') + target);
        QFile::link(root() + QLatin1Char('/') + target, full);
    }

    // A USB adapter: the USB device with its ids, its interface, the tty's
    // port device bound to `driver`, and the class entry of `tty`.
    void usbAdapter(const QString& tty, const QString& driver, const QByteArray& vendor,
                    const QByteArray& product, const QByteArray& name, bool portDevice = true) {
        const QString usb = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-2");
        file(usb + QStringLiteral("/idVendor"), vendor);
        file(usb + QStringLiteral("/idProduct"), product);
        file(usb + QStringLiteral("/product"), name);
        file(usb + QStringLiteral("/manufacturer"), "Maker");
        const QString interface = usb + QStringLiteral("/1-2:1.0");
        // usb-serial drivers have a port device of their own; cdc_acm binds
        // the interface itself.
        const QString device = portDevice ? interface + QLatin1Char('/') + tty : interface;
        link(device + QStringLiteral("/driver"),
             QStringLiteral("bus/usb-serial/drivers/") + driver);
        link(QStringLiteral("class/tty/") + tty + QStringLiteral("/device"), device);
        m_device = device;
    }

    // The last adapter's device folder, where a latency timer lives.
    const QString& device() const { return m_device; }

private:
    QTemporaryDir m_dir;
    QString m_device;
};
