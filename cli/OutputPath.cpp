// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

OutputDestination DestinationOf(const QByteArray& path) {
    OutputDestination to{path};
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(to.path.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
            return to;
        QByteArray target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(to.path.constData(), target.data(), target.size());
        if (n < 0) {
            to.error = errno;
            return to;
        }
        target.truncate(n);
        if (!target.startsWith('/')) {
            const qsizetype slash = to.path.lastIndexOf('/');
            target.prepend(slash < 0 ? QByteArray() : to.path.left(slash + 1));
        }
        if (target.startsWith("/proc/"))
            to.throughProc = true;
        to.path = target;
    }
    to.error = ELOOP;
    return to;
}

QString OutputIdentity(const QString& path) {
    if (path == QLatin1String("-"))
        return path;
    const OutputDestination to = DestinationOf(QFile::encodeName(path));
    struct stat st {};
    if (to.error == 0 && ::stat(to.path.constData(), &st) == 0)
        return QStringLiteral("inode %1:%2").arg(st.st_dev).arg(st.st_ino);
    // Not there yet: the folder it would be made in, which may be reached
    // by links of its own, and its name.
    const QFileInfo info(QFile::decodeName(to.path));
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return QStringLiteral("path ") +
           QDir::cleanPath((folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') +
                           info.fileName());
}
