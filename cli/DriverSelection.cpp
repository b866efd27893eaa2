// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriverSelection.h"

int FindListEntry(const QStringList& names, const QString& wanted) {
    bool isNumber = false;
    const int number = wanted.toInt(&isNumber);
    if (isNumber)
        return number >= 0 && number < names.size() ? number : -1;
    const int exact = static_cast<int>(names.indexOf(wanted));
    if (exact >= 0)
        return exact;
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

namespace {

QString entryList(const QStringList& names) {
    QStringList numbered;
    for (int i = 0; i < names.size(); ++i)
        numbered << QStringLiteral("%1 \"%2\"").arg(i).arg(names[i]);
    return numbered.join(QStringLiteral(", "));
}

} // namespace

bool OpenDriverPort(DeviceBrowser& browser, const QString& device, const QString& module, int port,
                    QString& failure) {
    const auto devices = browser.listDevices();
    if (!devices) {
        failure = QStringLiteral("the driver library lists no devices");
        return false;
    }
    const int deviceIndex = FindListEntry(*devices, device);
    if (deviceIndex < 0) {
        failure =
            QStringLiteral("no device '%1'; the driver has %2").arg(device, entryList(*devices));
        return false;
    }
    DeviceChoice choice = browser.chooseDevice(deviceIndex);
    if (choice.kind == DeviceChoice::Kind::Modules) {
        if (module.isEmpty()) {
            failure = QStringLiteral("device \"%1\" has modules; choose one with --module: %2")
                          .arg((*devices)[deviceIndex], entryList(choice.entries));
            return false;
        }
        const int moduleIndex = FindListEntry(choice.entries, module);
        if (moduleIndex < 0) {
            failure = QStringLiteral("no module '%1'; device \"%2\" has %3")
                          .arg(module, (*devices)[deviceIndex], entryList(choice.entries));
            return false;
        }
        choice = browser.chooseModule(moduleIndex);
    } else if (!module.isEmpty() && choice.kind == DeviceChoice::Kind::Ports) {
        failure = QStringLiteral("device \"%1\" has no modules").arg((*devices)[deviceIndex]);
        browser.closeDevice();
        return false;
    }
    switch (choice.kind) {
    case DeviceChoice::Kind::NoUse:
        failure =
            QStringLiteral("device \"%1\" is left unused (No Use)").arg((*devices)[deviceIndex]);
        return false;
    case DeviceChoice::Kind::Failed:
        failure =
            QStringLiteral("the driver could not open device \"%1\"").arg((*devices)[deviceIndex]);
        return false;
    case DeviceChoice::Kind::Modules:
        break; // handled above
    case DeviceChoice::Kind::Ports:
        if (port < 0 || port >= choice.entries.size()) {
            failure = QStringLiteral("no port %1; the device has %2")
                          .arg(port)
                          .arg(entryList(choice.entries));
            browser.closeDevice();
            return false;
        }
        return true;
    }
    return false;
}

namespace {

void printPorts(std::FILE* out, const DeviceChoice& choice, const char* indent) {
    if (choice.kind == DeviceChoice::Kind::NoUse) {
        std::fprintf(out, "%sNo Use\n", indent);
        return;
    }
    if (choice.kind == DeviceChoice::Kind::Failed) {
        std::fprintf(out, "%s(could not be opened)\n", indent);
        return;
    }
    for (int i = 0; i < choice.entries.size(); ++i)
        std::fprintf(out, "%sport %d  %s\n", indent, i, qPrintable(choice.entries[i]));
}

} // namespace

bool ListDriver(DeviceBrowser& browser, std::FILE* out) {
    const auto devices = browser.listDevices();
    if (!devices)
        return false;
    for (int d = 0; d < devices->size(); ++d) {
        std::fprintf(out, "device %d  %s\n", d, qPrintable((*devices)[d]));
        const DeviceChoice choice = browser.chooseDevice(d);
        if (choice.kind != DeviceChoice::Kind::Modules) {
            printPorts(out, choice, "  ");
            continue;
        }
        for (int m = 0; m < choice.entries.size(); ++m) {
            std::fprintf(out, "  module %d  %s\n", m, qPrintable(choice.entries[m]));
            printPorts(out, browser.chooseModule(m), "    ");
        }
    }
    browser.closeDevice();
    return true;
}
