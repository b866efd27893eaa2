// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Whether a listed device is left unused by the port read test: a device
// whose name holds "DEMO" (exact case) is the driver's demonstration board,
// which has no real ports to measure, and a device with an empty name
// cannot be told apart from an unused table entry. Such a device is listed
// with "No Use" in place of its ports.
inline bool DeviceLeftUnused(const QString& name) {
    return name.isEmpty() || name.contains(QStringLiteral("DEMO"), Qt::CaseSensitive);
}
