// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "CliCommand.h"

#include <QString>
#include <QStringList>

// Reads `brindle run TEST [options]`, `brindle list driver` or `brindle
// doctor DEVICE [options]`, starting at the command word. Help goes to
// standard output, usage errors to standard error (a Done command with
// the exit status for a bad option).
CliCommand ParseCliCommand(const QStringList& arguments);

// True when `word` starts a command of the command line rather than the
// window's options.
bool IsCliCommand(const QString& word);
