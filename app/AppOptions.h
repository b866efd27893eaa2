// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "settings/Constants.h"

#include <QString>
#include <QStringList>
#include <optional>

// The command line of the program. Without options the window starts with
// its usual values.
struct AppOptions {
    QString com1 = DefaultCom1Device;
    QString com2 = DefaultCom2Device;
    QString host;             // empty: the window's default host address
    QString port;             // empty: the window's default port; else checked, in plain decimal
    bool keepLatency = false; // no low-latency request on the serial lines
};

// Parses and checks the arguments. A value that the window's boxes would
// refuse is refused here, before any window opens. Returns the exit status
// to end with at once (after --help, or an error already printed to
// standard error), or nothing to go on.
std::optional<int> ParseAppOptions(const QStringList& arguments, AppOptions& options);
