// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "RunOptions.h"
#include "scan/ScanResult.h"

#include <QJsonObject>
#include <QString>

// Runs `brindle scan` and writes what it found; returns the exit status.
int RunScan(const ScanOptions& options);

// The exit status of a scan: passed when some unit answered, a failure
// when none did, cut short when the device or connection was not usable.
int ScanExitStatus(const ScanResult& result);

// The findings as a table, a row for each unit that answered and one for
// each garbled answer.
QString ScanText(const ScanOptions& options, const ScanResult& result);
QJsonObject ScanJson(const ScanOptions& options, const ScanResult& result, int exitStatus);
