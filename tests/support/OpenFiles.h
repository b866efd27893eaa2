// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <unistd.h>

// How many descriptors of this process hold `path` open: what a closed port
// or device no longer adds to. A device whose node is gone while it is held
// (a pseudo-terminal whose other end closed) still counts: the kernel names
// it "PATH (deleted)".
inline int OpenCount(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    const QString wanted = canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        char target[4096];
        const ssize_t n = ::readlink(qPrintable(fds.filePath(fd)), target, sizeof target - 1);
        if (n <= 0)
            continue;
        const QString held = QString::fromLocal8Bit(target, n);
        count += held == wanted || held == wanted + QStringLiteral(" (deleted)");
    }
    return count;
}

inline bool ThisProcessHolds(const QString& path) {
    return OpenCount(path) > 0;
}
