// SPDX-License-Identifier: GPL-3.0-or-later
#include "DriverSelection.h"

// A text that reads as a number is taken as a position and never as a name: in a list of three,
// "2" is the last entry, and "7" or "-1" gives -1 even if an entry has that name.
int FindListEntry(const QStringList& names, const QString& wanted) {
    bool isNumber = false;
    const int number = wanted.toInt(&isNumber);
    if (isNumber)
        return number >= 0 && number < names.size() ? number : -1;
    // The whole list is searched for the exact spelling before case is ignored. With the entries
    // "dio" and "DIO", the wanted "DIO" finds 1, and "Dio" finds 0, the first that matches in any
    // case.
    const int exact = static_cast<int>(names.indexOf(wanted));
    if (exact >= 0)
        return exact;
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(wanted, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

namespace {

// Gives text such as: 0 "A", 1 "B". The numbers are those FindListEntry accepts, so a user can
// copy one from the error message into the option.
QString entryList(const QStringList& names) {
    QStringList numbered;
    for (int i = 0; i < names.size(); ++i)
        numbered << QStringLiteral("%1 \"%2\"").arg(i).arg(names[i]);
    return numbered.join(QStringLiteral(", "));
}

} // namespace

// Goes from device to module to port, each step needing the one before. On success the device is
// left open for the caller. `chosen` may be null; when given, it is written as soon as a device is
// chosen, so it can be set even when a later step returns false.
bool OpenDriverPort(DeviceBrowser& browser, const QString& device, const QString& module, int port,
                    QString& failure, const DioDevice** chosen) {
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
    // Tested before chooseDevice, so a device with a known problem is not opened. Missing
    // information is no obstacle: a null `info` goes on to the choice.
    if (const DioDevice* info = browser.deviceInfo(deviceIndex); info && !info->problem.empty()) {
        failure = QStringLiteral("device \"%1\" is not offered for a test: %2")
                      .arg((*devices)[deviceIndex], QString::fromStdString(info->problem));
        return false;
    }
    DeviceChoice choice = browser.chooseDevice(deviceIndex);
    if (chosen)
        *chosen = browser.deviceInfo(deviceIndex);
    // A device answers with either its modules or its ports. For modules, the choice is replaced
    // by the module's own, so the switch below judges both cases alike.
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
        // From here `chosen` tells of the module, in place of the device set above.
        if (chosen)
            *chosen = browser.moduleInfo(moduleIndex);
    } else if (!module.isEmpty() && choice.kind == DeviceChoice::Kind::Ports) {
        // A module named for a device without any is refused, not ignored, and the device, open by
        // now, is closed again. Devices left unused or failing to open do not come here, so that
        // the switch can give their own reason.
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
        // `port` is an index into the entries: with 8 of them, 0 to 7 are taken and 8 is refused.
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

// An empty text becomes JSON null, so a reader of the listing can tell "not known" from a value.
// When printed, null turns back into an empty string, which originOf leaves out.
QJsonValue text(const std::string& value) {
    return value.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(QString::fromStdString(value));
}

// What a device or module is, as the lists give it.
QJsonObject describe(int number, const QString& name, const DioDevice* info) {
    // The same keys are set whether or not `info` is there, with null for what is not known.
    // `number` is the position FindListEntry takes.
    QJsonObject o{{QStringLiteral("number"), number}, {QStringLiteral("name"), name}};
    o[QStringLiteral("backend")] = info ? text(info->backend) : QJsonValue(QJsonValue::Null);
    o[QStringLiteral("driver")] = info ? text(info->driver) : QJsonValue(QJsonValue::Null);
    o[QStringLiteral("node")] = info ? text(info->node) : QJsonValue(QJsonValue::Null);
    return o;
}

// The ports a choice lists, or why there are none, into `o`.
void addPorts(QJsonObject& o, const DeviceChoice& choice) {
    // Sets "use", the word by which printPorts later picks what to print; the "ports" array is
    // added just for a choice that has them.
    switch (choice.kind) {
    case DeviceChoice::Kind::NoUse:
        o[QStringLiteral("use")] = QStringLiteral("no-use");
        return;
    case DeviceChoice::Kind::Failed:
        o[QStringLiteral("use")] = QStringLiteral("could-not-open");
        return;
    case DeviceChoice::Kind::Modules:
    case DeviceChoice::Kind::Ports:
        break;
    }
    o[QStringLiteral("use")] = QStringLiteral("ports");
    o[QStringLiteral("ports")] = QJsonArray::fromStringList(choice.entries);
}

// The counterpart of addPorts, for devices and modules alike. A "use" other than the three named
// is printed as ports, and the number shown is the index in the array, as OpenDriverPort takes it.
void printPorts(std::FILE* out, const QJsonObject& o, const char* indent) {
    const QString use = o.value(QStringLiteral("use")).toString();
    if (use == QLatin1String("no-use")) {
        std::fprintf(out, "%sNo Use\n", indent);
    } else if (use == QLatin1String("could-not-open")) {
        std::fprintf(out, "%s(could not be opened)\n", indent);
    } else if (use == QLatin1String("not-offered")) {
        std::fprintf(out, "%snot offered: %s\n", indent,
                     qPrintable(o.value(QStringLiteral("problem")).toString()));
    } else {
        const QJsonArray ports = o.value(QStringLiteral("ports")).toArray();
        for (int i = 0; i < ports.size(); ++i)
            std::fprintf(out, "%sport %d  %s\n", indent, i, qPrintable(ports[i].toString()));
    }
}

// A simulated device is described by that word alone. Otherwise the known parts are joined:
// backend "b", driver "d" and node "/dev/x" give "b, driver d, /dev/x", and without a driver "b,
// /dev/x".
QString originOf(const QJsonObject& o) {
    if (o.value(QStringLiteral("backend")).toString() == QLatin1String("simulated"))
        return QStringLiteral("simulated");
    QStringList parts;
    for (const char* key : {"backend", "driver", "node"})
        if (const QString v = o.value(QLatin1String(key)).toString(); !v.isEmpty())
            parts << (QLatin1String(key) == QLatin1String("driver") ? QStringLiteral("driver ") + v
                                                                    : v);
    return parts.join(QStringLiteral(", "));
}

} // namespace

std::optional<QJsonArray> DriverListing(DeviceBrowser& browser) {
    const auto devices = browser.listDevices();
    if (!devices)
        return std::nullopt;
    QJsonArray listing;
    // Devices are visited by their number in the list, and each is added to the result whatever
    // became of it, so positions in the listing match the numbers the options take.
    for (int d = 0; d < devices->size(); ++d) {
        const DioDevice* info = browser.deviceInfo(d);
        QJsonObject device = describe(d, (*devices)[d], info);
        if (info && !info->problem.empty()) {
            // Listed as it is, and not opened.
            device[QStringLiteral("use")] = QStringLiteral("not-offered");
            device[QStringLiteral("problem")] = QString::fromStdString(info->problem);
            listing.append(device);
            continue;
        }
        const DeviceChoice choice = browser.chooseDevice(d);
        if (choice.kind != DeviceChoice::Kind::Modules) {
            addPorts(device, choice);
            listing.append(device);
            continue;
        }
        device[QStringLiteral("use")] = QStringLiteral("modules");
        QJsonArray modules;
        // Modules are asked for by number within the device chosen just above, so that device must
        // remain the chosen one until this loop ends.
        for (int m = 0; m < choice.entries.size(); ++m) {
            QJsonObject module = describe(m, choice.entries[m], browser.moduleInfo(m));
            addPorts(module, browser.chooseModule(m));
            modules.append(module);
        }
        // Stored after the loop because the JSON object takes a copy: modules appended later would
        // not show up in it. The same holds for `device` and `listing`.
        device[QStringLiteral("modules")] = modules;
        listing.append(device);
    }
    // The last device chosen may still be open at this point.
    browser.closeDevice();
    return listing;
}

// Works from the JSON alone and does not touch the driver, so the keys and the "use" words must
// stay in step with DriverListing. Ports are indented by two spaces under a device and by four
// under a module.
void PrintDriverListing(const QJsonArray& listing, std::FILE* out) {
    for (const QJsonValue& d : listing) {
        const QJsonObject device = d.toObject();
        std::fprintf(out, "device %d  %s  [%s]\n", device.value(QStringLiteral("number")).toInt(),
                     qPrintable(device.value(QStringLiteral("name")).toString()),
                     qPrintable(originOf(device)));
        if (device.value(QStringLiteral("use")).toString() != QLatin1String("modules")) {
            printPorts(out, device, "  ");
            continue;
        }
        for (const QJsonValue& m : device.value(QStringLiteral("modules")).toArray()) {
            const QJsonObject module = m.toObject();
            std::fprintf(out, "  module %d  %s\n", module.value(QStringLiteral("number")).toInt(),
                         qPrintable(module.value(QStringLiteral("name")).toString()));
            printPorts(out, module, "    ");
        }
    }
}
