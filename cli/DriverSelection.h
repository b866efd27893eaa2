// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "driver/DeviceBrowser.h"

#include <QString>
#include <QStringList>
#include <cstdio>

// The entry of `names` that `wanted` names: its number in the list, else
// the entry of that name (first as written, then in any case); -1 for none.
int FindListEntry(const QStringList& names, const QString& wanted);

// Opens the device (and module) the options name through `browser`, as a
// user choosing them in the driver's lists would, and checks that `port`
// is one of its ports. Returns false with the reason in `failure`.
bool OpenDriverPort(DeviceBrowser& browser, const QString& device, const QString& module, int port,
                    QString& failure);

// Prints the driver's devices, each one's modules, and the ports of each
// device or module as the lists show them, numbered as the options take
// them. Leaves no device open. Returns false when the driver failed.
bool ListDriver(DeviceBrowser& browser, std::FILE* out);
