// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "driver/DeviceBrowser.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <optional>

// The entry of `names` that `wanted` names: its number in the list, else
// the entry of that name (first as written, then in any case); -1 for none.
int FindListEntry(const QStringList& names, const QString& wanted);

// Opens the device (and module) the options name through `browser`, as a
// user choosing them in the driver's lists would, and checks that `port`
// is one of its ports. Returns false with the reason in `failure`.
// `chosen` receives what the library tells of the device or module opened.
bool OpenDriverPort(DeviceBrowser& browser, const QString& device, const QString& module, int port,
                    QString& failure, const DioDevice** chosen = nullptr);

// The driver's devices, each one's modules, and the ports of each device
// or module as the lists show them, numbered as the options take them,
// with where each comes from; a device that cannot be used is listed with
// why, and not opened. Leaves no device open. Nothing when the driver
// failed.
std::optional<QJsonArray> DriverListing(DeviceBrowser& browser);
// The listing as lines of text.
void PrintDriverListing(const QJsonArray& listing, std::FILE* out);
