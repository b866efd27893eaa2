// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

// How many descriptors of this process hold `path` open: what a closed port
// or device no longer adds to.
inline int OpenCount(const QString& path) {
    const QString wanted = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
        count += QFileInfo(fds.filePath(fd)).symLinkTarget() == wanted;
    return count;
}

inline bool ThisProcessHolds(const QString& path) {
    return OpenCount(path) > 0;
}
