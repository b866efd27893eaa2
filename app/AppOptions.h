#pragma once

#include <QString>
#include <QStringList>

// The command line of the program. Without options the window starts with
// its usual values.
struct AppOptions {
    QString com1 = QStringLiteral("/dev/ttyS0");
    QString com2 = QStringLiteral("/dev/ttyS1");
    QString host; // empty: the window's default host address
    QString port; // empty: the window's default port
};

// Parses the arguments; on --help or an error prints to stdout/stderr and
// returns false with the exit code to end with.
bool ParseAppOptions(const QStringList& arguments, AppOptions& options, int& exitCode);
